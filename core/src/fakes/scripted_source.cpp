/*
 * Generates a sine tone as 16-bit PCM bytes for a list of segment lengths in milliseconds. Each
 * next_block call continues from the stored segment and frame position, without real-time pacing,
 * and nullopt marks the end. close changes nothing, so it does not stop later reads.
 */
#include "parlox/fakes/scripted_source.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlox {

ScriptedSource::ScriptedSource(std::uint32_t sample_rate, std::uint16_t channels,
                               std::vector<std::uint64_t> segments_ms)
    : m_segments(std::move(segments_ms)), m_sample_rate(sample_rate),
      m_channels(channels == 0 ? std::uint16_t{1} : channels) {}

ScriptedSource&& ScriptedSource::with_block_frames(std::size_t frames) && {
    m_block_frames = std::max<std::size_t>(frames, 1);
    return std::move(*this);
}

Task<std::optional<std::vector<std::uint8_t>>> ScriptedSource::next_block() {
    co_return produce_block();
}

Task<void> ScriptedSource::close() {
    co_return;
}

std::optional<std::vector<std::uint8_t>> ScriptedSource::produce_block() {
    if (m_segment_index >= m_segments.size()) {
        return std::nullopt;
    }
    auto segment_frames = [this] {
        return m_sample_rate * m_segments[m_segment_index] / 1000;
    };
    // A finished segment is left on the following call, so no block spans two segments. At 16000
    // Hz a 50 ms segment has 800 frames, and blocks of 320 come out as 320, 320 and 160.
    if (m_segment_frame >= segment_frames()) {
        ++m_segment_index;
        m_segment_frame = 0;
        if (m_segment_index >= m_segments.size()) {
            return std::nullopt;
        }
    }

    std::vector<std::uint8_t> block;
    const auto length = segment_frames();
    std::size_t frames = 0;
    while (frames < m_block_frames && m_segment_frame < length) {
        // The phase uses the total frame count, not the position in the segment, so the tone
        // continues smoothly across boundaries.
        double phase = 2.0 * std::numbers::pi * m_tone_hz * static_cast<double>(m_frames_total) /
                       static_cast<double>(m_sample_rate);
        double value = std::clamp(3000.0 * std::sin(phase), -32768.0, 32767.0);
        // Going through an unsigned type keeps the bit pattern for splitting into bytes, low byte
        // first. Every channel gets the same sample.
        auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        for (std::uint16_t c = 0; c < m_channels; ++c) {
            block.push_back(static_cast<std::uint8_t>(sample & 0xFFU));
            block.push_back(static_cast<std::uint8_t>(sample >> 8U));
        }
        ++frames;
        ++m_segment_frame;
        ++m_frames_total;
    }
    if (frames == 0) {
        return std::nullopt;
    }
    m_bytes_total += block.size();
    return block;
}

} // namespace parlox
