#pragma once

#include "parlox/runtime/time.hpp"
#include "parlox/tts/tts_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlox::test {

// What a session yielded for one request.
struct Spoken {
    std::vector<std::int16_t> samples;
    std::size_t chunks = 0;
    bool final = false;
    std::optional<std::string> error;
};

// Polls the session the way the session runner does (every 5 ms) until a final chunk, an
// error, `enough` samples, or the hang guard.
inline Task<Spoken> collect(tts::TtsSession* session, std::size_t enough = SIZE_MAX,
                            std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    Spoken spoken;
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline && spoken.samples.size() < enough) {
        auto next = co_await session->next_chunk();
        if (!next) {
            spoken.error = next.error();
            break;
        }
        if (!*next) {
            co_await sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ++spoken.chunks;
        EXPECT_EQ((*next)->sample_rate, 24000U);
        spoken.samples.insert(spoken.samples.end(), (*next)->samples.begin(),
                              (*next)->samples.end());
        if ((*next)->is_final) {
            spoken.final = true;
            break;
        }
    }
    co_return spoken;
}

} // namespace parlox::test
