#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/runtime/time.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace parlox::test {

// A source whose blocks come in real time, one every `pause`, as a microphone's do; the
// wrapped source only says what they hold.
class PacedSource final : public AudioSource {
public:
    explicit PacedSource(std::unique_ptr<AudioSource> inner,
                         Duration pause = std::chrono::milliseconds(20))
        : m_inner(std::move(inner)), m_pause(pause) {}
    std::uint32_t sample_rate() const override { return m_inner->sample_rate(); }
    std::uint16_t channels() const override { return m_inner->channels(); }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        co_await sleep_for(m_pause);
        co_return co_await m_inner->next_block();
    }
    Task<void> close() override { return m_inner->close(); }

private:
    std::unique_ptr<AudioSource> m_inner;
    Duration m_pause;
};

} // namespace parlox::test
