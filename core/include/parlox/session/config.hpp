#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/domain/engine_mode.hpp"
#include "parlox/domain/glossary.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/stt/stt_session.hpp"
#include "parlox/tts/tts_session.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parlox {

// What one session is asked to do.
struct SessionConfig {
    std::string source_lang = "zh";
    std::string target_lang = "vi";
    std::string mt_model = "qwen-mt-plus";
    Glossary glossary;
    std::string role = "me";
    std::optional<std::string> voice; // none: the engine's default voice
    EngineMode engine_mode = EngineMode::Fused;
};

// Where a session's audio comes from and who recognises and translates it.
struct SessionInput {
    std::unique_ptr<AudioSource> source;
    std::unique_ptr<stt::SttSession> stt;
    std::shared_ptr<mt::TranslationProvider> translator; // may be empty
};

// How a session speaks; a session without playback only captions.
struct Playback {
    std::unique_ptr<tts::TtsSession> tts;
    std::unique_ptr<AudioSink> sink;
};

} // namespace parlox
