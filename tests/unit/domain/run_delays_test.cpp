#include "parlox/domain/run_delays.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace parlox {
namespace {

RunDelays of(std::initializer_list<std::uint64_t> delays) {
    RunDelays run;
    for (auto delay : delays)
        run.add(delay);
    return run;
}

TEST(RunDelays, NothingBeforeTheFirstWait) {
    RunDelays run;
    EXPECT_EQ(run.count(), 0U);
    EXPECT_EQ(run.last_ms(), std::nullopt);
    EXPECT_EQ(run.median_ms(), std::nullopt);
}

TEST(RunDelays, MedianExactUpToTenSecondsThenToTheNearestStep) {
    struct Case {
        std::initializer_list<std::uint64_t> delays;
        std::uint64_t last;
        std::uint64_t median;
    };
    const Case cases[] = {
        {{1234}, 1234, 1234},
        {{0}, 0, 0},
        {{900, 3000, 1200}, 1200, 1200},
        // An even count: halfway between the two in the middle, rounded down.
        {{2000, 1000}, 1000, 1500},
        {{1000, 1005}, 1005, 1002},
        {{400, 2600, 800, 5000}, 5000, 1700},
        {{9999}, 9999, 9999},
        // From 10 s on, to the nearest 100 ms.
        {{10'049}, 10'049, 10'000},
        {{10'050}, 10'050, 10'100},
        {{59'949}, 59'949, 59'900},
        // Past a minute everything counts as a minute; the newest stays as it came.
        {{59'999, 70'000, 600'000}, 600'000, 60'000},
    };
    for (const auto& c : cases) {
        auto run = of(c.delays);
        EXPECT_EQ(run.count(), c.delays.size());
        EXPECT_EQ(run.last_ms(), c.last);
        EXPECT_EQ(run.median_ms(), c.median) << "last " << c.last;
    }
}

// Hours of a run: the median is of every sentence, not of a recent window of them.
TEST(RunDelays, MedianOfTheWholeRunHoweverLong) {
    RunDelays run;
    for (int i = 0; i < 5001; ++i)
        run.add(4000);
    for (int i = 0; i < 5000; ++i)
        run.add(500);
    EXPECT_EQ(run.count(), 10'001U);
    EXPECT_EQ(run.last_ms(), 500U);
    EXPECT_EQ(run.median_ms(), 4000U);
    run.add(500);
    EXPECT_EQ(run.median_ms(), 2250U);
}

} // namespace
} // namespace parlox
