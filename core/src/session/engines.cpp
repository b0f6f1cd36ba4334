/*
 * Turns the configuration and settings into a recogniser and, in decoupled mode, a translator to
 * go with it. The engine's registry entry comes first, because both the key lookup and the choice
 * of mode depend on it. The first step that fails returns its error, so a caller gets either a
 * complete set or a message.
 */
#include "parlox/session/engines.hpp"

#include "parlox/config/key_lookup.hpp"
#include "parlox/mt/registry.hpp"
#include "parlox/stt/registry.hpp"

#include <fmt/format.h>

namespace parlox {

namespace {

constexpr std::string_view needs_mt_text =
    "所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。";

// The engine's own key wins. Only when that lookup fails is the companion translator's key tried,
// and then its error is the one reported; without a usable companion the first error stands.
Result<ApiKey> recognition_key(const AppConfig& config, const stt::SttEngineSpec& spec,
                               KeyProvider& keys) {
    auto key = resolve_api_key(config, spec.id, spec.credential_key, keys);
    if (key || !spec.companion_mt)
        return key;
    auto companion = mt::MtEngineSpec::find(*spec.companion_mt);
    if (!companion || !companion->credential_key)
        return key;
    return resolve_api_key(config, companion->id, *companion->credential_key, keys);
}

} // namespace

Result<Recognition> recognition(const AppConfig& config, const Settings& settings,
                                KeyProvider& keys) {
    const auto& engine_id = config.stt.provider;
    auto spec = stt::SttEngineSpec::find(engine_id);
    if (!spec)
        return fail(fmt::format("未注册的 STT 厂商：{}", engine_id));
    auto key = recognition_key(config, *spec, keys);
    if (!key)
        return fail(std::move(key.error()));

    Recognition built;
    // Either the user's setting or the engine's own need is enough for decoupled mode.
    built.mode =
        settings.separate_mt || spec->needs_separate_mt ? EngineMode::Decoupled : EngineMode::Fused;
    auto stt_config = built.mode == EngineMode::Fused
                          ? stt::SttConfig::one_way(settings.source_lang, settings.target_lang)
                          : stt::SttConfig::recognition_only(settings.source_lang);
    auto stt = stt::build(engine_id, key->value, std::move(stt_config), settings.glossary,
                          Endpoint{.base_url = endpoint_override(config, engine_id).value_or("")});
    if (!stt)
        return fail(std::move(stt.error()));
    built.stt = std::move(*stt);
    if (built.mode == EngineMode::Fused)
        return built;

    auto translator = mt::build_mt(config.mt.engine, config, keys);
    if (!translator)
        return fail(std::move(translator.error()));
    // Building can succeed and still yield no translator, which decoupled mode cannot work with.
    if (!*translator)
        return fail(std::string(needs_mt_text));
    built.translator = std::move(*translator);
    return built;
}

} // namespace parlox
