#pragma once

#include "parlox/audio/audio_io.hpp"

#include <chrono>
#include <memory>

namespace parlox::e2e {

// Hands out a recording's blocks no faster than they would be spoken, so latencies are
// measured as a live microphone would see them.
class PacedSource final : public AudioSource {
public:
    explicit PacedSource(std::unique_ptr<AudioSource> inner);

    std::uint32_t sample_rate() const override { return m_inner->sample_rate(); }
    std::uint16_t channels() const override { return m_inner->channels(); }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    Task<void> close() override { return m_inner->close(); }

private:
    std::unique_ptr<AudioSource> m_inner;
    std::optional<std::chrono::steady_clock::time_point> m_started;
    std::uint64_t m_frames_out = 0;
};

} // namespace parlox::e2e
