/*
 * Turns the JSON configuration into an AppConfig and answers lookups on it. Loading reads the
 * file, parses the text and walks the members into the struct; a missing file gives the defaults,
 * while an unreadable or malformed one is an error. The lookups then work on the credentials map
 * and treat blank values as absent, so callers receive either usable text or nothing.
 */
#include "parlox/config/app_config.hpp"

#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace parlox {

namespace {

using Json = nlohmann::ordered_json;
using Value = JsonValue<Json>;

// A selection object: its one required string member; other members are ignored.
std::string read_selection(const Value& selection, std::string_view member) {
    return selection.member(member).string();
}

// Engine names and extra names are the file's own data: a fault shows their kind, never the
// name, which may be a key pasted in the wrong place.
EngineCredential read_credential(const Value& entry) {
    EngineCredential credential;
    if (auto key = entry.optional_member("apiKey"))
        credential.api_key = key->string();
    for (const auto& [name, extra] : entry.entries("extra")) {
        // The key already has its own field, so an apiKey entry is kept out of the extras and
        // cannot be fetched through extra().
        if (name != "apiKey")
            credential.extra.emplace(name, extra.string());
    }
    return credential;
}

AppConfig read_config(const Value& document) {
    AppConfig config;
    // Members that do not occur in the file leave the defaults of AppConfig in place.
    for (const auto& [key, value] : document.members()) {
        if (key == "version") {
            config.version = value.int32();
        } else if (key == "_readme") {
            config.readme = value.string();
        } else if (key == "stt") {
            config.stt.provider = read_selection(value, "provider");
        } else if (key == "mt") {
            config.mt.engine = read_selection(value, "engine");
        } else if (key == "tts") {
            config.tts.engine = read_selection(value, "engine");
        } else if (key == "credentials") {
            for (const auto& [engine, entry] : value.entries("engine"))
                config.credentials.emplace(engine, read_credential(entry));
        }
        // Any other key is ignored, so files written for newer versions still load.
    }
    return config;
}

// Looks at this engine's entry alone, without the fallback in api_key(). A key made only of white
// space counts as not configured, and surrounding space is removed from the rest.
std::optional<std::string> own_key(const AppConfig& config, std::string_view engine) {
    auto entry = config.credentials.find(engine);
    if (entry == config.credentials.end())
        return std::nullopt;
    auto key = trim(entry->second.api_key);
    if (key.empty())
        return std::nullopt;
    return std::string(key);
}

} // namespace

Result<AppConfig> AppConfig::from_json(std::string_view text) {
    auto document = parse_json_unique(text);
    if (!document)
        return fail(fmt::format("config.json 解析失败：{}", document.error()));
    auto config = read_json(*document, read_config);
    if (!config) {
        // The position is looked up in the original text and put ahead of the message when there
        // is one; otherwise the message stands alone.
        auto position = config.error().position(text);
        auto where = position ? describe(*position) + ": " : std::string();
        return fail(fmt::format("config.json 解析失败：{}{}", where,
                                config.error().message("the top level")));
    }
    return std::move(*config);
}

Result<AppConfig> AppConfig::load(const std::filesystem::path& path) {
    auto text = read_file(path, max_file_bytes);
    if (!text) {
        // Only absence is forgiven. Falling back to defaults on other read errors would silently
        // hide the user's settings.
        if (text.error().kind == ReadError::Kind::Missing)
            return AppConfig{};
        return fail(fmt::format("读取 {} 失败：{}", path_to_utf8(path), text.error().reason));
    }
    return from_json(*text);
}

std::optional<std::string> AppConfig::api_key(std::string_view engine) const {
    if (auto key = own_key(*this, engine))
        return key;
    // This engine borrows the other's key when it has none of its own. The reverse does not hold:
    // asking for qwen-mt-plus never returns the fun-asr key.
    if (engine == "fun-asr")
        return own_key(*this, "qwen-mt-plus");
    return std::nullopt;
}

// An unknown engine, an unknown name and a blank value all give nullopt, so callers cannot tell
// them apart.
std::optional<std::string> AppConfig::extra(std::string_view engine, std::string_view name) const {
    auto entry = credentials.find(engine);
    if (entry == credentials.end())
        return std::nullopt;
    auto found = entry->second.extra.find(name);
    if (found == entry->second.extra.end())
        return std::nullopt;
    auto value = trim(found->second);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> endpoint_override(const AppConfig& config, std::string_view engine) {
    auto address = config.extra(engine, endpoint_extra);
    if (!address)
        return std::nullopt;
    // Removes every trailing slash: "host/v1//" becomes "host/v1", and a value of "/" ends up
    // empty and counts as no override.
    while (address->ends_with('/'))
        address->pop_back();
    if (address->empty())
        return std::nullopt;
    return address;
}

} // namespace parlox
