#include "parlox/config/app_config.hpp"

#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace parlox {

namespace {

using Json = nlohmann::ordered_json;

using Path = std::vector<std::string>;

// Why a text is not a valid configuration: the member at fault (names from the top; none
// for the document itself) and what is wrong, worded with the format's own names only, as
// the member's name may be a key pasted in the wrong place. Thrown only inside this file.
struct FormatError {
    Path at;
    std::string what;
};

Path inside(const Path& path, std::string name) {
    auto inner = path;
    inner.push_back(std::move(name));
    return inner;
}

const Json& expect_object(const Json& value, const Path& at, std::string_view what) {
    if (!value.is_object())
        throw FormatError{at, fmt::format("{} must be an object", what)};
    return value;
}

std::string expect_string(const Json& value, const Path& at, std::string_view what) {
    if (!value.is_string())
        throw FormatError{at, fmt::format("{} must be a string", what)};
    return value.get<std::string>();
}

std::int32_t expect_int32(const Json& value, const Path& at, std::string_view what) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t{high})
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        auto number = value.get<std::int64_t>();
        if (number >= low && number <= high)
            return static_cast<std::int32_t>(number);
    }
    throw FormatError{at, fmt::format("{} must be a 32-bit integer", what)};
}

// A selection object: its one required string member; other members are ignored.
std::string read_selection(const Json& value, const std::string& name, const std::string& member) {
    Path at{name};
    const auto& object = expect_object(value, at, fmt::format("\"{}\"", name));
    auto what = fmt::format("\"{}.{}\"", name, member);
    auto found = object.find(member);
    if (found == object.end())
        throw FormatError{at, what + " is missing"};
    return expect_string(*found, inside(at, member), what);
}

EngineCredential read_credential(const Json& value, const std::string& engine) {
    Path at{"credentials", engine};
    EngineCredential credential;
    const auto& entry = expect_object(value, at, "each member of \"credentials\"");
    for (const auto& [key, member] : entry.items()) {
        if (key == "apiKey")
            credential.api_key = expect_string(member, inside(at, key), "\"apiKey\"");
        else
            credential.extra.emplace(
                key, expect_string(member, inside(at, key), "each extra of a credential"));
    }
    return credential;
}

AppConfig read_config(const Json& document) {
    if (!document.is_object())
        throw FormatError{{}, "the top level must be an object"};
    AppConfig config;
    for (const auto& [key, value] : document.items()) {
        if (key == "version") {
            config.version = expect_int32(value, {key}, "\"version\"");
        } else if (key == "_readme") {
            config.readme = expect_string(value, {key}, "\"_readme\"");
        } else if (key == "stt") {
            config.stt.provider = read_selection(value, key, "provider");
        } else if (key == "mt") {
            config.mt.engine = read_selection(value, key, "engine");
        } else if (key == "tts") {
            config.tts.engine = read_selection(value, key, "engine");
        } else if (key == "credentials") {
            const auto& entries = expect_object(value, {key}, "\"credentials\"");
            for (const auto& [engine, entry] : entries.items())
                config.credentials.emplace(engine, read_credential(entry, engine));
        }
        // Any other key is ignored, so files written for newer versions still load.
    }
    return config;
}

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
    try {
        return read_config(*document);
    } catch (const FormatError& error) {
        auto position = member_position(text, error.at);
        auto where = position ? describe(*position) + ": " : std::string();
        return fail(fmt::format("config.json 解析失败：{}{}", where, error.what));
    }
}

Result<AppConfig> AppConfig::load(const std::filesystem::path& path) {
    auto text = read_file(path, max_file_bytes);
    if (!text) {
        if (text.error().kind == ReadError::Kind::Missing)
            return AppConfig{};
        return fail(fmt::format("读取 {} 失败：{}", path_to_utf8(path), text.error().reason));
    }
    return from_json(*text);
}

std::optional<std::string> AppConfig::api_key(std::string_view engine) const {
    if (auto key = own_key(*this, engine))
        return key;
    if (engine == "fun-asr")
        return own_key(*this, "qwen-mt-plus");
    return std::nullopt;
}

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
    while (address->ends_with('/'))
        address->pop_back();
    if (address->empty())
        return std::nullopt;
    return address;
}

} // namespace parlox
