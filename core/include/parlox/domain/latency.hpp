#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace parlox {

enum class LatencyStage { Capture, Stt, Mt, Tts };

struct LatencySpan {
    LatencyStage stage;
    std::chrono::steady_clock::time_point started;
};

// The last measured duration of each stage, in whole milliseconds.
class LatencyTracker {
public:
    LatencySpan mark(LatencyStage stage) const;
    // Stores and returns the whole milliseconds since the span began, replacing any earlier value.
    std::uint64_t finish(const LatencySpan& span);
    std::optional<std::uint64_t> last(LatencyStage stage) const;
    std::map<LatencyStage, std::uint64_t> snapshot() const { return m_durations; }

private:
    std::map<LatencyStage, std::uint64_t> m_durations;
};

// When a stream's audio went out, so that a result which says where in the stream its audio
// ended can be timed from the moment that audio was sent.
class AudioTimeline {
public:
    explicit AudioTimeline(std::uint32_t sample_rate)
        : m_sample_rate(sample_rate == 0 ? 1 : sample_rate) {}

    void sent(std::size_t samples, std::chrono::steady_clock::time_point at);
    // When the audio up to `end_ms` into the stream had gone out: the latest send when the
    // position lies beyond what was sent, nothing before anything was sent. Earlier sends
    // are forgotten, as results come in stream order.
    std::optional<std::chrono::steady_clock::time_point> sent_by(std::uint64_t end_ms);

private:
    struct Send {
        std::uint64_t end = 0; // samples sent, this send included
        std::chrono::steady_clock::time_point at;
    };

    std::uint32_t m_sample_rate;
    std::uint64_t m_total = 0;
    std::deque<Send> m_sends;
};

// Whole milliseconds between two instants, rounded down; never negative.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to);

} // namespace parlox
