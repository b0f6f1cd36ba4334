/*
 * Checks with_timeout and race, which set a task against a limit or against another task. The
 * losers sleep for an hour, so they cannot end in time by themselves, and a DropFlag shows whether
 * they were torn down. Tests that look at a loser do so inside a coroutine, right after the
 * co_await returns.
 */
#include "support.hpp"

#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using test::DropFlag;

// The flag lies in the frame across the sleep, so it rises by either way out, the return or a
// cancelled sleep.
Task<int> value_after(Duration delay, int value, std::atomic<bool>* dropped) {
    DropFlag flag(*dropped);
    co_await sleep_for(delay);
    co_return value;
}

TEST(Time, WithTimeoutGivesTheValueWhenInTime) {
    Runtime runtime(2);
    std::atomic<bool> dropped = false;
    auto result = block_on(runtime, with_timeout(10s, value_after(0ms, 3, &dropped)));
    EXPECT_EQ(result, 3);
}

TEST(Time, WithTimeoutFiresAndHasDroppedTheLoserWhenItReturns) {
    Runtime runtime(2);
    std::atomic<bool> dropped = false;
    auto check = [](std::atomic<bool>* flag) -> Task<bool> {
        auto result = co_await with_timeout(1ms, value_after(1h, 3, flag));
        // Read without polling: the loser's frame must be gone before with_timeout returns, not
        // some time later.
        co_return !result && flag->load();
    };
    EXPECT_TRUE(block_on(runtime, check(&dropped)));
}

TEST(Time, WithTimeoutOfAVoidTaskSaysWhetherItEnded) {
    Runtime runtime(2);
    EXPECT_TRUE(block_on(runtime, with_timeout(10s, sleep_for(0ms))));
    EXPECT_FALSE(block_on(runtime, with_timeout(1ms, sleep_for(1h))));
}

TEST(Time, RaceGivesTheFirstToEndAndDropsTheOther) {
    Runtime runtime(2);
    std::atomic<bool> slow_dropped = false;
    std::atomic<bool> fast_dropped = false;
    auto check = [](std::atomic<bool>* slow, std::atomic<bool>* fast) -> Task<bool> {
        auto winner = co_await race(value_after(1h, 1, slow), value_after(0ms, 2, fast));
        // The index is the argument's position, not the order of finishing: the second task wins,
        // so its 2 is at index 1.
        co_return winner.index() == 1 && std::get<1>(winner) == 2 && slow->load();
    };
    EXPECT_TRUE(block_on(runtime, check(&slow_dropped, &fast_dropped)));
    EXPECT_TRUE(fast_dropped);
}

TEST(Time, RaceWithAVoidSideAndAQueue) {
    Runtime runtime(2);
    BoundedQueue<std::string> events(4);
    events.try_send("final");
    auto check = [](BoundedQueue<std::string> queue) -> Task<std::string> {
        auto first = co_await race(sleep_for(1h), queue.receive());
        // A void side keeps its place in the variant, so the queue is index 1, and what it holds
        // is itself an optional.
        if (first.index() != 1)
            co_return "timer";
        co_return std::get<1>(first).value_or("nothing");
    };
    EXPECT_EQ(block_on(runtime, check(events)), "final");
}

TEST(Time, RaceAndWithTimeoutRethrowTheFailureOfTheFirstToEnd) {
    Runtime runtime(2);
    auto failing = []() -> Task<int> {
        co_await sleep_for(0ms);
        throw std::runtime_error("first");
    };
    EXPECT_THROW(block_on(runtime, race(failing(), sleep_for(1h))), std::runtime_error);
    EXPECT_THROW(block_on(runtime, with_timeout(1h, failing())), std::runtime_error);
}

} // namespace
} // namespace parlox
