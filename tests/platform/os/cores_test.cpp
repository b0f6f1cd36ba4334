/*
 * Checks the core count and default thread count against the calling thread's affinity mask, which
 * is narrowed for a scope and then put back.
 */
#include "parlox/runtime/cores.hpp"
#include "parlox/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace parlox {
namespace {

// Pins the calling thread to `count` of the processors it may use, and restores them.
class Pinned {
public:
    explicit Pinned(int count) {
        sched_getaffinity(0, sizeof m_original, &m_original);
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        // Takes the lowest-numbered allowed processors: with 2, 5 and 7 allowed and a count of 2,
        // the new mask holds 2 and 5.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_original)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof fewer, &fewer);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    ~Pinned() { sched_setaffinity(0, sizeof m_original, &m_original); }

private:
    cpu_set_t m_original;
};

TEST(UsableCores, CountsTheProcessorsTheProcessWasGivenNotTheMachines) {
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&all)));
    {
        // Must go out of scope before the next pin, which would otherwise find a single processor
        // to pick from.
        Pinned one(1);
        EXPECT_EQ(usable_cores(), 1U);
        EXPECT_EQ(Runtime::default_thread_count(), 1U);
    }
    // With fewer than three allowed, Pinned would take just those and the expected 3 would not be
    // met.
    if (CPU_COUNT(&all) >= 3) {
        Pinned three(3);
        EXPECT_EQ(usable_cores(), 3U);
        EXPECT_EQ(Runtime::default_thread_count(), 2U);
    }
}

} // namespace
} // namespace parlox
