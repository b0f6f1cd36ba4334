#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::tts {

// One synthesis request.
struct TtsConfig {
    std::string text;
    std::string voice; // empty: the engine's default voice
    std::string language;
    float speed = 1.0F;
    // True when more text of the same utterance follows in a later request.
    bool continuation = false;

    static TtsConfig sentence(std::string text, std::string voice, std::string language);
};

struct TtsChunk {
    std::vector<std::int16_t> samples; // mono
    std::uint32_t sample_rate = 0;
    bool is_final = false; // last chunk of the current request; may be empty
};

// A streaming synthesis session: connect, then per sentence one synthesize followed by
// next_chunk until a final chunk, then finish once.
class TtsSession {
public:
    virtual ~TtsSession() = default;

    virtual std::string_view id() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual Task<Status> connect() = 0;
    virtual Task<Status> synthesize(TtsConfig config) = 0;
    // The next chunk if one is ready, nothing if not yet (poll again), or an error.
    virtual Task<Result<std::optional<TtsChunk>>> next_chunk() = 0;
    virtual Task<Status> finish() = 0;
};

} // namespace parlox::tts
