#pragma once

#include "parlox/audio/audio_io.hpp"

#include <cstdint>
#include <vector>

namespace parlox {

// A tone source that plays a list of segments, for offline sessions. Blocks never span
// two segments, so each segment boundary is also a block boundary.
class ScriptedSource final : public AudioSource {
public:
    ScriptedSource(std::uint32_t sample_rate, std::uint16_t channels,
                   std::vector<std::uint64_t> segments_ms);

    ScriptedSource&& with_block_frames(std::size_t frames) &&;

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    std::uint16_t channels() const override { return m_channels; }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    Task<void> close() override;

    std::uint64_t bytes_total() const { return m_bytes_total; }

private:
    std::optional<std::vector<std::uint8_t>> produce_block();

    std::vector<std::uint64_t> m_segments;
    std::size_t m_segment_index = 0;
    std::uint64_t m_segment_frame = 0;
    std::size_t m_block_frames = 1024;
    double m_tone_hz = 220.0;
    std::uint64_t m_frames_total = 0;
    std::uint64_t m_bytes_total = 0;
    std::uint32_t m_sample_rate;
    std::uint16_t m_channels;
};

} // namespace parlox
