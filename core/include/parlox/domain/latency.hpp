#pragma once

#include <chrono>
#include <cstdint>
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

// Whole milliseconds between two instants, rounded down; never negative.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to);

} // namespace parlox
