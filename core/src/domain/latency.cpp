/*
 * Times stages on the steady clock: mark captures a start without storing it, the caller holds the
 * span, and finish turns it into milliseconds and keeps the latest value per stage for last.
 */
#include "parlox/domain/latency.hpp"

namespace parlox {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
    // Equal or reversed times give 0, since a negative count cast to unsigned would become a huge
    // number. Fractions are cut off, so 1.9 ms gives 1.
    if (to <= from) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

LatencySpan LatencyTracker::mark(LatencyStage stage) const {
    return LatencySpan{stage, std::chrono::steady_clock::now()};
}

std::uint64_t LatencyTracker::finish(const LatencySpan& span) {
    auto ms = elapsed_ms(span.started, std::chrono::steady_clock::now());
    m_durations[span.stage] = ms;
    return ms;
}

std::optional<std::uint64_t> LatencyTracker::last(LatencyStage stage) const {
    if (auto found = m_durations.find(stage); found != m_durations.end()) {
        return found->second;
    }
    return std::nullopt;
}

} // namespace parlox
