#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace parlox {

// How long the listener waited for the sentences of one run: the newest wait and the
// median of all of them. A run may go on for hours, so the waits are counted rather than
// kept, in fixed memory: one counter per millisecond up to 10 s, one per 100 ms from there
// to a minute, and one for every longer wait (which counts as a minute). The median is of
// every wait of the run, exact up to 10 s and to the nearest 100 ms beyond.
class RunDelays {
public:
    static constexpr std::uint64_t fine_ms = 10'000;
    static constexpr std::uint64_t coarse_step_ms = 100;
    static constexpr std::uint64_t ceiling_ms = 60'000;

    void add(std::uint64_t delay_ms);

    std::uint64_t count() const { return m_count; }
    // Both nothing before the first wait.
    std::optional<std::uint64_t> last_ms() const;
    std::optional<std::uint64_t> median_ms() const;

private:
    // The wait of the given rank, from 1 for the shortest, as its counter holds it.
    std::uint64_t ranked(std::uint64_t rank) const;

    std::vector<std::uint32_t> m_counts; // made with the first wait
    std::uint64_t m_count = 0;
    std::uint64_t m_last = 0;
    std::uint64_t m_median = 0;
};

} // namespace parlox
