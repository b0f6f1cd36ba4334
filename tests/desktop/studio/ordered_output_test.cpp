/*
 * Checks that an output holds back its first write until all the runs before it have signalled
 * their end, so that speech from successive runs does not mix. The signals are OneShot objects
 * handed to the output at construction, and a fake audio system records the samples that get
 * through. Aborting the task that writes also ends the wait, without playing anything.
 */
#include "parlox/studio/ordered_output.hpp"

#include "parlox/fakes/fake_audio_system.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <gtest/gtest.h>

namespace parlox::studio {
namespace {

using namespace std::chrono_literals;

class OrderedOutputTest : public testing::Test {
protected:
    std::unique_ptr<OrderedOutput> make(std::vector<OneShot<>> predecessors) {
        return std::make_unique<OrderedOutput>(std::move(predecessors),
                                               std::move(*m_audio.open_speaker("cable")));
    }
    // The samples are taken by value so that they live in the coroutine's frame while the write is
    // suspended. The output is a reference and must outlive the task.
    static Task<Status> write(OrderedOutput& output, std::vector<std::int16_t> samples) {
        co_return co_await output.write(samples);
    }
    std::size_t played() const { return m_audio.playbacks().at(0).samples.size(); }

    FakeAudioSystem m_audio{{}, {}};
    Runtime m_runtime{2};
};

TEST_F(OrderedOutputTest, FirstWriteWaitsForEveryEarlierRun) {
    OneShot<> first;
    OneShot<> second;
    auto output = make({first, second});
    // Everything but speech passes at once.
    EXPECT_EQ(output->sample_rate(), 48000U);
    EXPECT_TRUE(block_on(m_runtime, output->finish_playback()).has_value());

    auto writing = spawn(m_runtime, write(*output, std::vector<std::int16_t>(100, 7)));
    std::this_thread::sleep_for(50ms);
    // The signals are set in reverse order, so an output that waited for just one of them would be
    // caught by the checks below.
    second.set();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writing.finished());
    EXPECT_EQ(played(), 0U);

    first.set();
    writing.wait();
    EXPECT_EQ(played(), 100U);
    // Later writes never wait.
    EXPECT_TRUE(block_on(m_runtime, write(*output, std::vector<std::int16_t>(50, 7))));
    EXPECT_EQ(played(), 150U);
}

TEST_F(OrderedOutputTest, StoppingTheRunEndsTheWait) {
    OneShot<> endless;
    auto output = make({endless});
    auto writing = spawn(m_runtime, write(*output, std::vector<std::int16_t>(100, 7)));
    std::this_thread::sleep_for(50ms);
    // The signal is never set, so only the abort can let wait() return.
    writing.abort();
    writing.wait();
    EXPECT_EQ(writing.outcome(), TaskOutcome::Cancelled);
    EXPECT_EQ(played(), 0U);
}

} // namespace
} // namespace parlox::studio
