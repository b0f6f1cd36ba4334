#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace parlox {

// How long the listener waited for the sentences of one run: the newest wait and the
// median of all of them. A run may go on for hours, so the waits are counted rather than
// kept: one counter per 10 ms up to a minute (a longer wait counts as a minute), which
// gives the median of every wait of the run in fixed memory, to the nearest 10 ms.
class RunDelays {
public:
    static constexpr std::uint64_t step_ms = 10;
    static constexpr std::uint64_t ceiling_ms = 60'000;

    void add(std::uint64_t delay_ms);

    std::uint64_t count() const { return m_count; }
    // Both nothing before the first wait.
    std::optional<std::uint64_t> last_ms() const;
    std::optional<std::uint64_t> median_ms() const;

private:
    // The wait of the given rank, from 1 for the shortest, to the nearest step.
    std::uint64_t ranked(std::uint64_t rank) const;

    std::vector<std::uint32_t> m_counts; // made with the first wait
    std::uint64_t m_count = 0;
    std::uint64_t m_last = 0;
    std::uint64_t m_median = 0;
};

} // namespace parlox
