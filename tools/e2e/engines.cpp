#include "engines.hpp"

#include "parlox/config/key_lookup.hpp"
#include "parlox/mt/registry.hpp"
#include "parlox/stt/registry.hpp"
#include "parlox/tts/registry.hpp"

#include <fmt/format.h>

namespace parlox::e2e {

Result<ConfiguredEngines> build_engines(const AppConfig& config, KeyProvider& keys,
                                        const SessionConfig& session) {
    ConfiguredEngines engines;

    auto translator = mt::build_mt(config.mt.engine, config, keys);
    if (!translator) {
        return fail(translator.error());
    }
    engines.translator = std::move(*translator);
    engines.mode = engines.translator ? EngineMode::Decoupled : EngineMode::Fused;

    const auto& stt_id = config.stt.provider;
    auto stt_spec = stt::SttEngineSpec::find(stt_id);
    if (!stt_spec) {
        return fail(fmt::format("未注册的 STT 厂商：{}", stt_id));
    }
    auto stt_key = resolve_api_key(config, stt_id, stt_spec->credential_key, keys);
    if (!stt_key && stt_spec->companion_mt) {
        if (auto companion = mt::MtEngineSpec::find(*stt_spec->companion_mt);
            companion && companion->credential_key) {
            stt_key = resolve_api_key(config, companion->id, *companion->credential_key, keys);
        }
    }
    if (!stt_key) {
        return fail(stt_key.error());
    }
    auto stt_config = engines.mode == EngineMode::Fused
                          ? stt::SttConfig::one_way(session.source_lang, session.target_lang)
                          : stt::SttConfig::recognition_only(session.source_lang);
    auto stt = stt::build(stt_id, *stt_key, std::move(stt_config), session.glossary,
                          Endpoint{.base_url = endpoint_override(config, stt_id).value_or("")});
    if (!stt) {
        return fail(stt.error());
    }
    engines.stt = std::move(*stt);

    const auto& tts_id = config.tts.engine;
    auto tts_spec = tts::TtsEngineSpec::find(tts_id);
    if (!tts_spec) {
        return fail(fmt::format("未注册的 TTS 引擎：{}", tts_id));
    }
    auto tts_key = resolve_api_key(config, tts_id, tts_spec->credential_key, keys);
    if (!tts_key) {
        return fail(tts_key.error());
    }
    auto tts = tts::build(
        tts_id, *tts_key,
        tts::tts_options(config, tts_id, session.voice.value_or(""), session.target_lang));
    if (!tts) {
        return fail(tts.error());
    }
    engines.tts = std::move(*tts);
    engines.description = fmt::format("{} / {} / {}", stt_id, config.mt.engine, tts_id);
    return engines;
}

} // namespace parlox::e2e
