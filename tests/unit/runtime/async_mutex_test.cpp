/*
 * Checks that an async mutex hands itself to waiting coroutines one at a time, in the order they
 * asked, and that a cancelled waiter never swallows a turn. The first two tests take the lock from
 * the test thread, queue tasks up behind it, then drop the guard and look at which tasks got
 * through. A one-shot signal from each task tells the test thread that the task is about to ask,
 * so the next one is spawned only after that.
 */
#include "support.hpp"

#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace parlox {
namespace {

using namespace std::chrono_literals;

struct Turns {
    std::mutex mutex;
    std::vector<int> order;
};

Task<void> take_turn(AsyncMutex& mutex, Turns& turns, int who, OneShot<> asking) {
    asking.set();
    auto guard = co_await mutex.lock();
    // Nothing is awaited while this thread-bound lock is held; a suspension here could resume on
    // another thread, which must not unlock it.
    std::lock_guard lock(turns.mutex);
    turns.order.push_back(who);
}

TEST(AsyncMutex, GrantsTurnsInRequestOrderAndSkipsCancelledWaiters) {
    // One thread: a task runs from asking for the lock until it waits, so the order in
    // which the waiters queue up is the order in which they are spawned.
    Runtime runtime(1);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.try_lock());
    Turns turns;
    std::vector<TaskHandle<>> waiters;
    for (int who = 0; who < 6; ++who) {
        OneShot<> asking;
        waiters.push_back(spawn(runtime, take_turn(mutex, turns, who, asking)));
        asking.blocking_wait();
    }
    // One waiter is taken from the middle of the line and one from its tail, so 0, 1, 3 and 4
    // remain.
    waiters[2].abort();
    waiters[5].abort();
    // Both cancelled tasks have to be over while the lock is still held, otherwise their
    // cancellation would race with the release below.
    ASSERT_TRUE(test::ends_within(waiters[2]));
    ASSERT_TRUE(test::ends_within(waiters[5]));
    held.reset();
    for (auto& waiter : waiters)
        ASSERT_TRUE(test::ends_within(waiter));
    EXPECT_EQ(turns.order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, WaiterCancelledJustAsItsTurnComesPassesTheTurnOn) {
    Runtime runtime(1);
    AsyncMutex mutex;
    Turns turns;
    auto held = mutex.try_lock();
    OneShot<> first_asking;
    OneShot<> second_asking;
    auto first = spawn(runtime, take_turn(mutex, turns, 1, first_asking));
    first_asking.blocking_wait();
    auto second = spawn(runtime, take_turn(mutex, turns, 2, second_asking));
    second_asking.blocking_wait();
    // Release and cancel the next in line in one step on the run time's thread.
    auto release_and_cancel = [](std::optional<AsyncMutex::Guard>& guard,
                                 TaskHandle<>& next) -> Task<void> {
        guard.reset();
        next.abort();
        co_return;
    };
    // The runtime's single thread is busy with this coroutine, so task 1 cannot resume between the
    // release and the abort.
    block_on(runtime, release_and_cancel(held, first));
    ASSERT_TRUE(test::ends_within(first));
    ASSERT_TRUE(test::ends_within(second));
    // Only the last entry is checked, since what matters is that the turn reaches task 2.
    EXPECT_EQ(turns.order.back(), 2);
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, ManyTasksOnManyThreadsLoseNoWakeUp) {
    Runtime runtime(4);
    AsyncMutex mutex;
    int counter = 0; // guarded by `mutex` only
    auto worker = [](AsyncMutex& m, int& count) -> Task<void> {
        for (int round = 0; round < 200; ++round) {
            auto guard = co_await m.lock();
            // The suspension between read and write exposes a broken lock: two workers inside at
            // once could both see 7 and both write 8, leaving the total below 1600.
            int seen = count;
            co_await sleep_for(0ms);
            count = seen + 1;
        }
    };
    std::vector<TaskHandle<>> workers;
    for (int index = 0; index < 8; ++index)
        workers.push_back(spawn(runtime, worker(mutex, counter)));
    for (auto& handle : workers)
        ASSERT_TRUE(test::ends_within(handle));
    for (auto& handle : workers)
        EXPECT_EQ(handle.outcome(), TaskOutcome::Completed);
    EXPECT_EQ(counter, 8 * 200);
}

} // namespace
} // namespace parlox
