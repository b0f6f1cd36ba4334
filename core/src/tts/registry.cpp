/*
 * Keeps the fixed table of speech engines and turns an engine id, a key and options into a
 * session. Every route ends in build, which looks up the table row, refuses a blank key and calls
 * the row's factory. tts_options gathers the engine's settings from the configuration, and the
 * build_tts overloads chain onto it: one resolves the key and passes it to the other, which adds
 * the key's origin and calls build.
 */
#include "parlox/tts/registry.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/key_lookup.hpp"
#include "parlox/tts/cartesia.hpp"
#include "parlox/tts/minimax.hpp"
#include "parlox/util/text.hpp"

#include <algorithm>
#include <array>

namespace parlox::tts {

namespace {

std::string unregistered(std::string_view engine_id) {
    return "未注册的 TTS 引擎：" + std::string(engine_id);
}

// Configuration extras of the MiniMax entry.
constexpr std::string_view group_id_extra = "GroupId";
constexpr std::string_view host_extra = "host";

std::unique_ptr<TtsSession> make_minimax(std::string api_key, const TtsBuildOptions& options) {
    MiniMaxOptions client;
    client.endpoint = options.endpoint;
    client.key_origin = options.key_origin;
    // A host of only spaces counts as unset and leaves the client's own hosts in place; a real one
    // replaces the whole list.
    if (options.host && !is_blank(*options.host))
        client.hosts = {std::string(trim(*options.host))};
    return std::make_unique<MiniMaxSession>(std::move(api_key), options.group_id.value_or(""),
                                            options.language, std::move(client));
}

std::unique_ptr<TtsSession> make_cartesia(std::string api_key, const TtsBuildOptions& options) {
    CartesiaConfig config;
    config.language = options.language;
    // Trimmed before the test, so a voice of spaces, like the empty one pick_tts_engine passes,
    // falls back to the default.
    std::string voice(trim(options.voice));
    if (voice.empty())
        voice = cartesia_default_voice;
    return std::make_unique<CartesiaSession>(std::move(api_key), std::move(config),
                                             CartesiaVoice::by_id(std::move(voice)),
                                             CartesiaOptions{.endpoint = options.endpoint});
}

constexpr std::array<TtsExtraField, 1> minimax_extras{{
    {accounts::minimax_group_id, group_id_extra, false},
}};

// Rows are filled by position, so the values must keep the field order of TtsEngineSpec. Row order
// matters too: pick_tts_engine tries the engines in this order after the configured one.
constexpr std::array<TtsEngineSpec, 2> table{{
    {minimax_engine_id, "MiniMax Speech 2.6（国内首选）", accounts::minimax, minimax_extras,
     "端到端 <250ms；40+ 语种；可本地化 SDK（数据不出境）；中文 SIM 78.3", 24000, &make_minimax},
    {cartesia_engine_id,
     "Cartesia Sonic 3.6（对照 / 备份）",
     accounts::cartesia,
     {},
     "44 语种含 vi；可自部署；⚠️ 读硬文本准确率 "
     "74.9%，念数字可能是硬伤",
     24000,
     &make_cartesia},
}};

} // namespace

std::span<const TtsEngineSpec> engines() {
    return table;
}

std::optional<TtsEngineSpec> TtsEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(table, id, &TtsEngineSpec::id);
    if (found == table.end())
        return std::nullopt;
    return *found;
}

// Callable only on a temporary or a moved object, so that with_ calls can be chained by moving the
// options along. A named object needs std::move, and the caller must keep the returned value.
TtsBuildOptions TtsBuildOptions::with_group_id(std::string value) && {
    group_id = std::move(value);
    return std::move(*this);
}

TtsBuildOptions TtsBuildOptions::with_host(std::string value) && {
    host = std::move(value);
    return std::move(*this);
}

TtsBuildOptions TtsBuildOptions::with_endpoint(Endpoint value) && {
    endpoint = std::move(value);
    return std::move(*this);
}

TtsBuildOptions tts_options(const AppConfig& config, std::string_view engine_id, std::string voice,
                            std::string language) {
    // Language comes before voice here, the reverse of this function's own parameters. Both are
    // strings, so a swap would still compile.
    TtsBuildOptions options(std::move(language), std::move(voice));
    options.group_id = config.extra(engine_id, group_id_extra);
    options.host = config.extra(engine_id, host_extra);
    // Without an override the base URL is empty. key_origin is not set here; callers that hold the
    // key add it.
    options.endpoint.base_url = endpoint_override(config, engine_id).value_or("");
    return options;
}

Result<std::unique_ptr<TtsSession>> build(std::string_view engine_id, std::string_view api_key,
                                          const TtsBuildOptions& options) {
    auto spec = TtsEngineSpec::find(engine_id);
    if (!spec)
        return fail(unregistered(engine_id));
    if (is_blank(api_key))
        return fail(CredentialError::missing(std::string(spec->label)).message());
    return spec->make(std::string(api_key), options);
}

Result<std::unique_ptr<TtsSession>> build_tts(std::string_view engine_id, const AppConfig& config,
                                              const ApiKey& key, std::string voice,
                                              std::string language) {
    auto options = tts_options(config, engine_id, std::move(voice), std::move(language));
    options.key_origin = key.origin;
    return build(engine_id, key.value, options);
}

Result<std::unique_ptr<TtsSession>> build_tts(std::string_view engine_id, const AppConfig& config,
                                              KeyProvider& keys, std::string voice,
                                              std::string language) {
    // Looked up before the key because the row names the credential to resolve; an unknown engine
    // therefore fails without a key lookup.
    auto spec = TtsEngineSpec::find(engine_id);
    if (!spec)
        return fail(unregistered(engine_id));
    auto key = resolve_api_key(config, engine_id, spec->credential_key, keys);
    if (!key)
        return fail(std::move(key.error()));
    return build_tts(engine_id, config, *key, std::move(voice), std::move(language));
}

} // namespace parlox::tts
