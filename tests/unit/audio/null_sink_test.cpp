/*
 * Checks that the null sink reports 48000 Hz and that writing a hundred samples, finishing
 * playback and closing, in that order, each succeed.
 */
#include "parlox/audio/null_sink.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

using test::run_task;

TEST(NullSink, AcceptsEverything) {
    NullSink sink;
    std::vector<std::int16_t> samples(100, 7);
    EXPECT_EQ(sink.sample_rate(), 48000U);
    EXPECT_TRUE(run_task(sink.write(samples)));
    EXPECT_TRUE(run_task(sink.finish_playback()));
    EXPECT_TRUE(run_task(sink.close()));
}

} // namespace
} // namespace parlox
