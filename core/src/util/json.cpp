#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace parlox {

namespace {

using Json = nlohmann::ordered_json;

// Ends the parse from inside the reader's callback; never leaves this file.
struct DuplicateMember {
    std::string path;
};

// The reader's message without its "[json.exception...] " tag, and without the input it
// quotes after "last read:".
std::string reader_message(const Json::exception& error) {
    std::string_view message = error.what();
    if (auto tag_end = message.find("] ");
        message.starts_with("[json.exception.") && tag_end != std::string_view::npos)
        message.remove_prefix(tag_end + 2);
    if (auto quoted = message.find("; last read:"); quoted != std::string_view::npos)
        message = message.substr(0, quoted);
    return std::string(message);
}

} // namespace

Result<Json> parse_json_unique(std::string_view text) {
    struct Frame {
        bool is_object;
        std::set<std::string, std::less<>> keys;
        std::string current;
    };
    std::vector<Frame> frames;

    auto check = [&frames](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            frames.push_back({true, {}, {}});
            break;
        case Json::parse_event_t::array_start:
            frames.push_back({false, {}, {}});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            frames.pop_back();
            break;
        case Json::parse_event_t::key: {
            auto& frame = frames.back();
            auto name = parsed.get<std::string>();
            if (frame.keys.contains(name)) {
                std::string path;
                for (const auto& outer : frames) {
                    if (&outer != &frame && outer.is_object)
                        path += outer.current + ".";
                }
                throw DuplicateMember{path + name};
            }
            frame.keys.insert(name);
            frame.current = std::move(name);
            break;
        }
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const Json::exception& error) {
        return fail(reader_message(error));
    } catch (const DuplicateMember& duplicate) {
        return fail("duplicate key \"" + duplicate.path + "\"");
    }
}

} // namespace parlox
