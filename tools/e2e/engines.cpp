/*
 * Turns a configuration and a session's languages, glossary and voice into the set of engines that
 * session runs on. Recognition and translation come out of one call, together with the mode that
 * says how they share the work, and synthesis is built after them. The first step to fail ends the
 * build with its own error.
 */
#include "engines.hpp"

#include "parlox/session/engines.hpp"
#include "parlox/tts/registry.hpp"

#include <fmt/format.h>

namespace parlox::e2e {

Result<ConfiguredEngines> build_engines(const AppConfig& config, KeyProvider& keys,
                                        const SessionConfig& session) {
    // The settings the desktop makes of the user's preferences: the recogniser's own
    // translation is used whenever it has one.
    Settings settings;
    settings.source_lang = session.source_lang;
    settings.target_lang = session.target_lang;
    settings.glossary = session.glossary;
    settings.voice = session.voice;
    settings.separate_mt = false;
    auto recognised = recognition(config, settings, keys);
    if (!recognised) {
        return fail(recognised.error());
    }
    auto tts = tts::build_tts(config.tts.engine, config, keys, session.voice.value_or(""),
                              session.target_lang);
    if (!tts) {
        return fail(tts.error());
    }
    ConfiguredEngines engines;
    engines.stt = std::move(recognised->stt);
    // Empty in fused mode, so a caller has to go by the mode before it uses the translator.
    engines.translator = std::move(recognised->translator);
    engines.mode = recognised->mode;
    engines.tts = std::move(*tts);
    engines.description =
        fmt::format("{} / {} / {}", config.stt.provider, config.mt.engine, config.tts.engine);
    return engines;
}

} // namespace parlox::e2e
