/*
 * Keeps a running median of delays without storing them: each delay raises one counter of a
 * histogram that is exact to the millisecond below fine_ms and stepped above it. add refreshes the
 * median right away, so the getters only read stored values.
 */
#include "parlox/domain/run_delays.hpp"

#include <algorithm>

namespace parlox {

namespace {

constexpr std::size_t counters =
    RunDelays::fine_ms + (RunDelays::ceiling_ms - RunDelays::fine_ms) / RunDelays::coarse_step_ms +
    1;

// Rounds to the nearest step above fine_ms. If fine_ms were 1000 and the step 10, 1014 would go to
// counter 1001, which value_of reads as 1010, and 1015 to counter 1002, read as 1020. Delays over
// the ceiling share its counter.
std::size_t counter_of(std::uint64_t delay_ms) {
    if (delay_ms < RunDelays::fine_ms)
        return delay_ms;
    const auto beyond = std::min(delay_ms, RunDelays::ceiling_ms) - RunDelays::fine_ms;
    return RunDelays::fine_ms +
           (beyond + RunDelays::coarse_step_ms / 2) / RunDelays::coarse_step_ms;
}

std::uint64_t value_of(std::size_t counter) {
    if (counter < RunDelays::fine_ms)
        return counter;
    return RunDelays::fine_ms + (counter - RunDelays::fine_ms) * RunDelays::coarse_step_ms;
}

} // namespace

void RunDelays::add(std::uint64_t delay_ms) {
    if (m_counts.empty())
        m_counts.resize(counters);
    // The counter and the total must both be raised before the median is ranked. Five delays use
    // rank 3 twice; four use ranks 2 and 3 and average them.
    ++m_counts[counter_of(delay_ms)];
    ++m_count;
    m_last = delay_ms;
    // Once per sentence: cheaper than a walk at every refresh that asks for the median.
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

// Ranks start at 1. The walk adds up counters from the shortest delay until the rank is covered,
// so the result is a counter's rounded value, while m_last stays exact.
std::uint64_t RunDelays::ranked(std::uint64_t rank) const {
    std::uint64_t seen = 0;
    for (std::size_t counter = 0; counter < m_counts.size(); ++counter) {
        seen += m_counts[counter];
        if (seen >= rank)
            return value_of(counter);
    }
    return ceiling_ms;
}

} // namespace parlox
