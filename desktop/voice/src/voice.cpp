/*
 * Defines which voice ids and names are acceptable and converts voices to and from JSON.
 * Voice::make() relies on provider_id() to strip and check the id, then puts the prefix back, so
 * an id comes out the same whether or not it arrived with one.
 */
#include "parlox/voice/voice.hpp"

#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace parlox::voice {

namespace {

using Json = nlohmann::json;

constexpr std::size_t max_id_bytes = 256;
constexpr std::size_t max_name_chars = 96;

bool allowed_in_id(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '(' || c == ')' || c == '-' || c == '_';
}

// These live as long as the program, so the span from builtin_voices() stays valid for its
// callers.
const std::array<Voice, 4> builtins{{
    {"minimax:male-qn-qingse", "青涩青年"},
    {"minimax:female-chengshu", "成熟女声"},
    {"minimax:presenter_male", "男主持人"},
    {"minimax:presenter_female", "女主持人"},
}};

} // namespace

// One prefix is removed at most: "minimax:minimax:x" leaves "minimax:x", which is refused because
// a colon is not allowed in an id.
Result<std::string> provider_id(std::string_view id) {
    if (id.starts_with(voice_id_prefix))
        id.remove_prefix(voice_id_prefix.size());
    // The empty test must come first, because front() and back() are undefined on an empty view.
    bool valid = !id.empty() && id.size() <= max_id_bytes && id.front() != ' ' &&
                 id.back() != ' ' && std::ranges::all_of(id, allowed_in_id);
    if (!valid)
        return fail("MiniMax 音色 ID 无效");
    return std::string(id);
}

std::optional<Voice> Voice::make(std::string_view id, std::string_view name) {
    auto provider = provider_id(id);
    if (!provider)
        return std::nullopt;
    // Trimming before the cut keeps leading blanks from using up the 96 characters.
    std::string display(first_chars(trim(name), max_name_chars));
    if (display.empty())
        display = *provider;
    return Voice{std::string(voice_id_prefix) + *provider, std::move(display)};
}

std::optional<Purpose> purpose_from_string(std::string_view text) {
    if (text == "speech")
        return Purpose::Speech;
    if (text == "clone")
        return Purpose::Clone;
    return std::nullopt;
}

std::span<const Voice> builtin_voices() {
    return builtins;
}

Json to_json(const Voice& voice) {
    // json objects sort their keys, and "id" < "name" is the order the page expects.
    return Json{{"id", voice.id}, {"name", voice.name}};
}

Json to_json(std::span<const Voice> voices) {
    auto list = Json::array();
    for (const auto& voice : voices)
        list.push_back(to_json(voice));
    return list;
}

Result<std::vector<Voice>> voices_from_json(std::string_view text) {
    auto list = parse_json_unique(text);
    if (!list)
        return fail(std::move(list.error()));
    std::vector<Voice> voices;
    auto read = read_json_records(
        *list, "voice", "the catalogue must be a list of voices",
        [&](const JsonValue<nlohmann::ordered_json>& in) {
            voices.push_back({in.member("id").string(), in.member("name").string()});
        });
    // An error discards the voices collected so far, so callers get the complete list or none of
    // it.
    if (!read)
        return fail(std::move(read.error()));
    return voices;
}

} // namespace parlox::voice
