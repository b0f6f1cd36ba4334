#include "parlox/util/json.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <variant>
#include <vector>

namespace parlox {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Whether brackets and braces outside strings nest deeper than the limit. The text need
// not be JSON: the reader judges that afterwards.
bool nests_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

const std::string too_deep =
    fmt::format("the document nests deeper than {} levels", max_json_depth);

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

// Hands the text to the reader one character at a time and counts what it has read, so a
// callback knows where the reader is. At a member name the reader has just read the name's
// closing quote.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* read) : m_at(at), m_read(read) {}

    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        ++m_at;
        ++*m_read;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    std::size_t* m_read;
};

// The opening quote of the string whose closing quote is at `closing`. Inside a string a
// quote is always escaped, by an odd run of backslashes.
std::size_t opening_quote(std::string_view text, std::size_t closing) {
    for (auto at = closing; at-- > 0;) {
        if (text[at] != '"')
            continue;
        std::size_t backslashes = 0;
        while (backslashes < at && text[at - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return at;
    }
    return 0;
}

TextPosition position_of(std::string_view text, std::size_t offset) {
    // The reader skips a byte order mark, and so does an editor's column count.
    auto before = text.substr(0, offset);
    if (before.starts_with("\xEF\xBB\xBF"))
        before.remove_prefix(3);
    auto line_start = before.rfind('\n');
    TextPosition position;
    position.line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    position.column =
        1 +
        count_chars(line_start == std::string_view::npos ? before : before.substr(line_start + 1));
    return position;
}

// One open object or array while the reader walks the document.
struct Frame {
    bool is_object;
    std::set<std::string, std::less<>> names;
};

// Where the reader found a member name that ends the walk; never leaves this file.
struct Stop {
    std::size_t name_offset;
};

// Reads the text, calling on_name(frames, name) at each member name with the frames open
// around it (the innermost is the name's object). on_name returns true to stop the walk at
// that name, which the result then locates.
using OnName = std::function<bool(const std::vector<Frame>&, const std::string&)>;

std::expected<OrderedJson, std::variant<std::string, Stop>> walk(std::string_view text,
                                                                 const OnName& on_name) {
    if (nests_too_deep(text))
        return std::unexpected(too_deep);
    std::vector<Frame> frames;
    std::size_t read = 0;
    auto callback = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
        switch (event) {
        case OrderedJson::parse_event_t::object_start:
            frames.push_back({true, {}});
            break;
        case OrderedJson::parse_event_t::array_start:
            frames.push_back({false, {}});
            break;
        case OrderedJson::parse_event_t::object_end:
        case OrderedJson::parse_event_t::array_end:
            frames.pop_back();
            break;
        case OrderedJson::parse_event_t::key: {
            const auto& name = parsed.get_ref<const std::string&>();
            if (on_name(frames, name))
                throw Stop{opening_quote(text, read - 1)};
            frames.back().names.insert(name);
            break;
        }
        case OrderedJson::parse_event_t::value:
            break;
        }
        return true;
    };
    try {
        return OrderedJson::parse(CountingIterator(text.data(), &read),
                                  CountingIterator(text.data() + text.size(), &read), callback);
    } catch (const OrderedJson::exception& error) {
        return std::unexpected(reader_message(error));
    } catch (const Stop& stop) {
        return std::unexpected(stop);
    }
}

} // namespace

Result<Json> parse_json(std::string_view text) {
    if (nests_too_deep(text))
        return fail(too_deep);
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(reader_message(error));
    }
}

Result<OrderedJson> parse_json_unique(std::string_view text) {
    auto document = walk(text, [](const std::vector<Frame>& frames, const std::string& name) {
        return frames.back().names.contains(name);
    });
    if (document)
        return std::move(*document);
    if (auto* stop = std::get_if<Stop>(&document.error()))
        return fail(describe(position_of(text, stop->name_offset)) + ": duplicate member");
    return fail(std::get<std::string>(std::move(document.error())));
}

std::optional<TextPosition> member_position(std::string_view text,
                                            std::span<const std::string> path) {
    // The current member of each enclosing object, outermost first.
    std::vector<std::string> current;
    auto found = walk(text, [&](const std::vector<Frame>& frames, const std::string& name) {
        current.resize(frames.size());
        current.back() = name;
        if (frames.size() != path.size())
            return false;
        for (std::size_t level = 0; level < frames.size(); ++level) {
            if (!frames[level].is_object || current[level] != path[level])
                return false;
        }
        return true;
    });
    if (found)
        return std::nullopt;
    if (auto* stop = std::get_if<Stop>(&found.error()))
        return position_of(text, stop->name_offset);
    return std::nullopt;
}

std::string describe(TextPosition position) {
    return fmt::format("line {}, column {}", position.line, position.column);
}

std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string compact_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

template <typename J> std::optional<std::int64_t> as_int64(const J& value) {
    if (value.is_number_unsigned()) {
        auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.template get<std::int64_t>();
    return std::nullopt;
}

template <typename J> std::optional<std::uint64_t> as_count(const J& value) {
    if (value.is_number_unsigned())
        return value.template get<std::uint64_t>();
    // A value built in the program rather than read holds a non-negative int as signed.
    if (value.is_number_integer() && value.template get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.template get<std::int64_t>());
    return std::nullopt;
}

template <typename J> const J* find_member(const J& object, std::string_view name) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

template <typename J> const std::string* string_member(const J& object, std::string_view name) {
    const auto* value = find_member(object, name);
    return value != nullptr && value->is_string() ? value->template get_ptr<const std::string*>()
                                                  : nullptr;
}

template <typename J> std::optional<bool> bool_member(const J& object, std::string_view name) {
    const auto* value = find_member(object, name);
    if (value == nullptr || !value->is_boolean())
        return std::nullopt;
    return value->template get<bool>();
}

template <typename J>
std::optional<std::int64_t> int64_member(const J& object, std::string_view name) {
    const auto* value = find_member(object, name);
    return value == nullptr ? std::nullopt : as_int64(*value);
}

template <typename J>
std::optional<std::uint64_t> count_member(const J& object, std::string_view name) {
    const auto* value = find_member(object, name);
    return value == nullptr ? std::nullopt : as_count(*value);
}

std::string text_member(const Json& object, std::string_view name) {
    const auto* text = string_member(object, name);
    return text != nullptr ? *text : std::string();
}

#define PARLOX_JSON_LOOKUPS(J)                                                                     \
    template std::optional<std::int64_t> as_int64(const J&);                                       \
    template std::optional<std::uint64_t> as_count(const J&);                                      \
    template const J* find_member(const J&, std::string_view);                                     \
    template const std::string* string_member(const J&, std::string_view);                         \
    template std::optional<bool> bool_member(const J&, std::string_view);                          \
    template std::optional<std::int64_t> int64_member(const J&, std::string_view);                 \
    template std::optional<std::uint64_t> count_member(const J&, std::string_view);
PARLOX_JSON_LOOKUPS(Json)
PARLOX_JSON_LOOKUPS(OrderedJson)
#undef PARLOX_JSON_LOOKUPS

} // namespace parlox
