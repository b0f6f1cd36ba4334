#pragma once

#include "parlox/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parlox {

struct SttSelection {
    std::string provider;

    bool operator==(const SttSelection&) const = default;
};

struct MtSelection {
    std::string engine;

    bool operator==(const MtSelection&) const = default;
};

struct TtsSelection {
    std::string engine;

    bool operator==(const TtsSelection&) const = default;
};

// One entry of "credentials": the key "apiKey" plus any other string members as extras.
struct EngineCredential {
    std::string api_key;
    std::map<std::string, std::string, std::less<>> extra;

    bool operator==(const EngineCredential&) const = default;
};

inline constexpr std::string_view default_config_readme =
    "ZMV 配置：模型选择 + 厂商凭证。把各 apiKey 填上（MiniMax 还要填 GroupId），"
    "保存后重启客户端生效。字段说明见 docs/notes/config-file.md。";

// The content of config.json. A default-constructed value is the configuration of a
// missing file. The program only ever reads this file.
struct AppConfig {
    std::int32_t version = 1;
    std::string readme{default_config_readme};
    SttSelection stt{"fun-asr"};
    MtSelection mt{"qwen-mt-plus"};
    TtsSelection tts{"minimax-speech"};
    std::map<std::string, EngineCredential, std::less<>> credentials;

    // Far more than a hand-written file needs; anything larger is refused unread.
    static constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

    // A missing file gives the defaults; an unreadable, oversized or malformed one (or
    // something that is not a regular file) an error text.
    static Result<AppConfig> load(const std::filesystem::path& path);
    static Result<AppConfig> from_json(std::string_view text);

    // The engine's key, trimmed; "fun-asr" falls back to the key of "qwen-mt-plus" because
    // one DashScope account serves both.
    std::optional<std::string> api_key(std::string_view engine) const;

    // A named extra of the engine's entry, trimmed; nothing when missing or blank.
    std::optional<std::string> extra(std::string_view engine, std::string_view name) const;

    bool operator==(const AppConfig&) const = default;
};

// The extra that points an engine's client at another base address (a self-hosted
// service, a local simulator): "credentials.<engine>.endpoint". The value is trimmed and
// loses trailing slashes, so clients append their request paths to it as they would to
// the vendor's host. Nothing when the extra is absent or blank.
inline constexpr std::string_view endpoint_extra = "endpoint";
std::optional<std::string> endpoint_override(const AppConfig& config, std::string_view engine);

} // namespace parlox
