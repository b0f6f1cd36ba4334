#include "parlox/config/app_config.hpp"

#include "parlox/util/json.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace parlox {

namespace {

using Json = nlohmann::ordered_json;

// Why a text is not a valid configuration. Thrown only inside this file.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string member_path(std::string_view parent, std::string_view key) {
    return parent.empty() ? fmt::format("\"{}\"", key) : fmt::format("\"{}.{}\"", parent, key);
}

const Json& expect_object(const Json& value, std::string_view path) {
    if (!value.is_object())
        throw FormatError(fmt::format("{} must be an object", path));
    return value;
}

std::string expect_string(const Json& value, std::string_view path) {
    if (!value.is_string())
        throw FormatError(fmt::format("{} must be a string", path));
    return value.get<std::string>();
}

std::int32_t expect_int32(const Json& value, std::string_view path) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t{high})
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        auto number = value.get<std::int64_t>();
        if (number >= low && number <= high)
            return static_cast<std::int32_t>(number);
    }
    throw FormatError(fmt::format("{} must be a 32-bit integer", path));
}

// A selection object: its one required string member; other members are ignored.
std::string read_selection(const Json& value, std::string_view name, std::string_view member) {
    const auto& object = expect_object(value, member_path({}, name));
    auto found = object.find(member);
    if (found == object.end())
        throw FormatError(fmt::format("{} is missing", member_path(name, member)));
    return expect_string(*found, member_path(name, member));
}

EngineCredential read_credential(const Json& value, const std::string& engine) {
    auto path = "credentials." + engine;
    EngineCredential credential;
    for (const auto& [key, member] : expect_object(value, member_path({}, path)).items()) {
        auto text = expect_string(member, member_path(path, key));
        if (key == "apiKey")
            credential.api_key = std::move(text);
        else
            credential.extra.emplace(key, std::move(text));
    }
    return credential;
}

AppConfig read_config(const Json& document) {
    if (!document.is_object())
        throw FormatError("the top level must be an object");
    AppConfig config;
    for (const auto& [key, value] : document.items()) {
        if (key == "version") {
            config.version = expect_int32(value, member_path({}, key));
        } else if (key == "_readme") {
            config.readme = expect_string(value, member_path({}, key));
        } else if (key == "stt") {
            config.stt.provider = read_selection(value, key, "provider");
        } else if (key == "mt") {
            config.mt.engine = read_selection(value, key, "engine");
        } else if (key == "tts") {
            config.tts.engine = read_selection(value, key, "engine");
        } else if (key == "credentials") {
            for (const auto& [engine, entry] : expect_object(value, member_path({}, key)).items())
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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

Result<AppConfig> AppConfig::from_json(std::string_view text) {
    auto document = parse_json_unique(text);
    if (!document)
        return fail(fmt::format("config.json 解析失败：{}", document.error()));
    try {
        return read_config(*document);
    } catch (const FormatError& error) {
        return fail(fmt::format("config.json 解析失败：{}", error.what()));
    }
}

Result<AppConfig> AppConfig::load(const std::filesystem::path& path) {
    auto read_failure = [&path](int error) {
        return fail(
            fmt::format("读取 {} 失败：{}", path.string(), std::generic_category().message(error)));
    };

    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        if (errno == ENOENT)
            return AppConfig{};
        return read_failure(errno);
    }
    std::string text;
    char buffer[8192];
    while (auto count = std::fread(buffer, 1, sizeof buffer, file.get()))
        text.append(buffer, count);
    if (std::ferror(file.get()))
        return read_failure(errno);
    return from_json(text);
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
