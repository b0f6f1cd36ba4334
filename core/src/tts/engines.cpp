/*
 * Holds the table of speech engines and creates a session for the one chosen by id. Settings flow
 * from the application configuration through tts_options into a TtsBuildOptions, which build
 * passes to the factory of the engine after checking the id and the API key. Nothing here connects
 * a session; that is left to the caller.
 */
#include "parlox/tts/engines.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/tts/cartesia.hpp"
#include "parlox/tts/minimax.hpp"
#include "parlox/util/text.hpp"

#include <algorithm>
#include <array>

namespace parlox {

namespace {

constexpr std::array<TtsExtraField, 1> minimax_extras{{
    {"ZMV/tts/minimax/group_id", "GroupId", false},
}};

// The ids here are what find and build match against. An added entry also needs its own branch in
// build.
constexpr std::array<TtsEngineSpec, 2> engines{{
    {minimax_engine_id, "MiniMax Speech 2.6（国内首选）", "ZMV/tts/minimax/api_key", minimax_extras,
     "端到端 <250ms；40+ 语种；可本地化 SDK（数据不出境）；中文 SIM 78.3", 24000},
    {cartesia_engine_id,
     "Cartesia Sonic 3.6（对照 / 备份）",
     "ZMV/cartesia/api_key",
     {},
     "44 语种含 vi；可自部署；⚠️ 读硬文本准确率 "
     "74.9%，念数字可能是硬伤",
     24000},
}};

// Configuration extras of the MiniMax entry.
constexpr std::string_view group_id_extra = "GroupId";
constexpr std::string_view host_extra = "host";

std::unique_ptr<TtsSession> make_minimax(std::string_view api_key, const TtsBuildOptions& options) {
    MiniMaxOptions client;
    client.extra_ca_file = options.extra_ca_file;
    // An explicit endpoint takes precedence over a host, and either one replaces the whole list of
    // base URLs with a single address. A missing or blank host leaves the client's defaults in
    // place.
    if (options.endpoint) {
        client.base_urls = {*options.endpoint};
    } else if (options.host && !is_blank(*options.host)) {
        client.base_urls = {MiniMaxOptions::base_url_for_host(trim(*options.host))};
    }
    return std::make_unique<MiniMaxSession>(std::string(api_key), options.group_id.value_or(""),
                                            options.language, std::move(client));
}

std::unique_ptr<TtsSession> make_cartesia(std::string_view api_key,
                                          const TtsBuildOptions& options) {
    CartesiaConfig config;
    config.language = options.language;
    // A voice that is empty after trimming falls back to the default voice, so the session has a
    // usable default for requests that name none.
    std::string voice(trim(options.voice));
    if (voice.empty())
        voice = cartesia_default_voice;
    CartesiaOptions client;
    client.extra_ca_file = options.extra_ca_file;
    if (options.endpoint)
        client.base_url = *options.endpoint;
    return std::make_unique<CartesiaSession>(std::string(api_key), std::move(config),
                                             CartesiaVoice::by_id(std::move(voice)),
                                             std::move(client));
}

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const TtsEngineSpec> tts_engines() {
    return engines;
}

// Compares ids exactly, including case, and returns a copy of the entry.
std::optional<TtsEngineSpec> TtsEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(engines, id, &TtsEngineSpec::id);
    if (found == engines.end())
        return std::nullopt;
    return *found;
}

// This and the setters below work on an rvalue and move the whole object out, so they chain on a
// temporary, as in TtsBuildOptions(language, voice).with_host(h).with_endpoint(e). A named object
// needs std::move and must be assigned from the result.
TtsBuildOptions TtsBuildOptions::with_group_id(std::string value) && {
    group_id = std::move(value);
    return std::move(*this);
}

TtsBuildOptions TtsBuildOptions::with_host(std::string value) && {
    host = std::move(value);
    return std::move(*this);
}

TtsBuildOptions TtsBuildOptions::with_endpoint(std::string value) && {
    endpoint = std::move(value);
    return std::move(*this);
}

TtsBuildOptions TtsBuildOptions::with_extra_ca_file(std::string path) && {
    extra_ca_file = std::move(path);
    return std::move(*this);
}

TtsBuildOptions tts_options(const AppConfig& config, std::string_view engine_id, std::string voice,
                            std::string language) {
    // The constructor takes the language first, while this function takes the voice first. Both
    // are strings, so swapping them would still compile.
    TtsBuildOptions options(std::move(language), std::move(voice));
    options.group_id = config.extra(engine_id, group_id_extra);
    options.host = config.extra(engine_id, host_extra);
    options.endpoint = endpoint_override(config, engine_id);
    return options;
}

Result<std::unique_ptr<TtsSession>> build(std::string_view engine_id, std::string_view api_key,
                                          const TtsBuildOptions& options) {
    auto spec = TtsEngineSpec::find(engine_id);
    if (!spec)
        return fail("未注册的 TTS 引擎：" + std::string(engine_id));
    // A key of nothing but white space counts as missing; any other key is passed on untrimmed.
    if (is_blank(api_key))
        return fail("尚未配置 " + std::string(spec->label) + " 的 API Key");
    if (spec->id == minimax_engine_id)
        return make_minimax(api_key, options);
    // Reached by every registered engine other than MiniMax, which is correct only while the table
    // has these two entries.
    return make_cartesia(api_key, options);
}

} // namespace parlox
