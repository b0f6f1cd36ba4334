#include "parlox/domain/run_delays.hpp"

#include <algorithm>

namespace parlox {

namespace {

constexpr std::size_t counters = RunDelays::ceiling_ms / RunDelays::step_ms + 1;

} // namespace

void RunDelays::add(std::uint64_t delay_ms) {
    if (m_counts.empty())
        m_counts.resize(counters);
    const auto nearest = std::min(delay_ms, ceiling_ms) + step_ms / 2;
    ++m_counts[std::min<std::uint64_t>(nearest / step_ms, counters - 1)];
    ++m_count;
    m_last = delay_ms;
    // Once per sentence: the walk is cheap beside asking for the median at every refresh.
    m_median = (ranked((m_count + 1) / 2) + ranked(m_count / 2 + 1)) / 2;
}

std::optional<std::uint64_t> RunDelays::last_ms() const {
    if (m_count == 0)
        return std::nullopt;
    return m_last;
}

std::optional<std::uint64_t> RunDelays::median_ms() const {
    if (m_count == 0)
        return std::nullopt;
    return m_median;
}

std::uint64_t RunDelays::ranked(std::uint64_t rank) const {
    std::uint64_t seen = 0;
    for (std::size_t step = 0; step < m_counts.size(); ++step) {
        seen += m_counts[step];
        if (seen >= rank)
            return step * step_ms;
    }
    return ceiling_ms;
}

} // namespace parlox
