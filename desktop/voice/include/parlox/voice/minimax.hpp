#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/key_lookup.hpp"
#include "parlox/tts/tts_session.hpp"
#include "parlox/util/result.hpp"
#include "parlox/voice/voice.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace parlox::voice {

// The MiniMax key for a use, by the rule every key follows (find_api_key: the file's key
// before the vault's). Speech tries the "minimax-speech" key, then the clone key; cloning
// tries the clone key ("minimax-clone", an entry of the file only) first. When nothing
// yields a key: the vault's error if a read failed, else a request to save a key.
Result<ApiKey> credential(const AppConfig& config, KeyProvider& keys, Purpose purpose);

// The MiniMax API host for synthesis and the voice account: the "host" extra of
// "minimax-speech", which must be one of the official hosts exactly, or the main mainland
// host when there is none.
Result<std::string> provider_host(const AppConfig& config);

// Where the voice account is reached: beside the speech service when its "endpoint" extra
// is set (same authority and prefix, ws becomes http and wss https), else https://<host>.
Result<std::string> account_base_url(const AppConfig& config);

// The MiniMax synthesis session (not yet connected) speaking with the chosen voice
// ("minimax:" prefix optional) in the language; no probe is made.
Result<std::unique_ptr<tts::TtsSession>> speech_session(const AppConfig& config, KeyProvider& keys,
                                                        std::string_view voice,
                                                        std::string language);

} // namespace parlox::voice
