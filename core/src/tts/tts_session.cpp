/*
 * Builds the request for one standalone sentence, with speed fixed at 1.0 and the continuation
 * flag off.
 */
#include "parlox/tts/tts_session.hpp"

namespace parlox::tts {

TtsConfig TtsConfig::sentence(std::string text, std::string voice, std::string language) {
    return TtsConfig{.text = std::move(text),
                     .voice = std::move(voice),
                     .language = std::move(language),
                     .speed = 1.0F,
                     .continuation = false};
}

} // namespace parlox::tts
