#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/session/config.hpp"

#include <memory>
#include <string>

namespace parlox::e2e {

// The engines of one session, built from a configuration the way a live run builds them.
struct ConfiguredEngines {
    std::unique_ptr<stt::SttSession> stt;
    std::shared_ptr<mt::TranslationProvider> translator; // empty in fused mode
    std::unique_ptr<tts::TtsSession> tts;
    EngineMode mode = EngineMode::Decoupled;
    std::string description; // "fun-asr / qwen-mt-plus / minimax-speech"
};

Result<ConfiguredEngines> build_engines(const AppConfig& config, KeyProvider& keys,
                                        const SessionConfig& session);

} // namespace parlox::e2e
