#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/settings.hpp"
#include "parlox/domain/engine_mode.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/stt/stt_session.hpp"

#include <memory>

namespace parlox {

// The recognition side of a live run: the session, the translator that a transcription-only
// recogniser needs, and where the translations come from.
struct Recognition {
    std::unique_ptr<stt::SttSession> stt;
    std::shared_ptr<mt::TranslationProvider> translator; // empty in fused mode
    EngineMode mode = EngineMode::Fused;
};

// Builds the configured recogniser. Its key may also be the key of its companion translation
// engine (one cloud account serves both). A separate translation step is used when the
// settings ask for one or the recogniser cannot translate; the configured translation engine
// must then be a real one, not the recogniser's own fused translation.
Result<Recognition> recognition(const AppConfig& config, const Settings& settings,
                                KeyProvider& keys);

} // namespace parlox
