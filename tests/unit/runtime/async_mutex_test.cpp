#include "support.hpp"

#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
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

TEST(AsyncMutex, WaitersCancelledWhileTheLockChangesHandsOnManyThreadsLoseNoTurn) {
    Runtime runtime(4);
    AsyncMutex mutex;
    int counter = 0; // guarded by `mutex` only
    auto worker = [](AsyncMutex& m, int& count) -> Task<void> {
        for (int round = 0; round < 100; ++round) {
            auto guard = co_await m.lock();
            co_await sleep_for(0ms);
            ++count;
        }
    };
    auto bystander = [](AsyncMutex& m) -> Task<void> {
        auto guard = co_await m.lock();
        co_await sleep_for(1h);
    };
    std::vector<TaskHandle<>> workers;
    for (int index = 0; index < 6; ++index)
        workers.push_back(spawn(runtime, worker(mutex, counter)));
    // Bystanders queue up among the workers and are cancelled wherever they are: parked,
    // woken, or holding the lock.
    std::vector<TaskHandle<>> bystanders;
    for (int index = 0; index < 200; ++index) {
        bystanders.push_back(spawn(runtime, bystander(mutex)));
        if (index % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (index % 7)));
        bystanders.back().abort();
    }
    for (auto& handle : workers)
        ASSERT_TRUE(test::ends_within(handle));
    for (auto& handle : bystanders)
        ASSERT_TRUE(test::ends_within(handle));
    EXPECT_EQ(counter, 6 * 100);
    EXPECT_TRUE(mutex.try_lock());
}

// Queued tasks on an io_context of the test's own thread, so every handler it runs is
// counted and every step is deterministic.
class QueueOnOneThread {
public:
    explicit QueueOnOneThread(int waiters) : m_held(m_mutex.try_lock()) {
        for (int who = 0; who < waiters; ++who)
            m_waiters.push_back(spawn(m_io.get_executor(), take_turn(who)));
        m_io.poll(); // each one draws its ticket and parks
    }

    // Releases the lock and runs until every waiter has ended; `step` runs before each
    // handler. Returns how many handlers that took.
    template <typename Step> std::size_t serve(Step step) {
        m_held.reset();
        std::size_t handlers = 0;
        while (!std::ranges::all_of(m_waiters, [](auto& waiter) { return waiter.finished(); })) {
            step(handlers);
            if (m_io.run_one_for(std::chrono::seconds(10)) == 0)
                break; // nothing left to run: a turn was lost
            ++handlers;
        }
        return handlers;
    }
    std::size_t serve() {
        return serve([](std::size_t) {});
    }

    std::vector<TaskHandle<>>& waiters() { return m_waiters; }
    const std::vector<int>& order() const { return m_order; }
    AsyncMutex& mutex() { return m_mutex; }

private:
    // Holds the lock across a suspension, as a real command does, so others wait meanwhile.
    Task<void> take_turn(int who) {
        auto guard = co_await m_mutex.lock();
        m_order.push_back(who);
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
    }

    boost::asio::io_context m_io;
    AsyncMutex m_mutex;
    std::optional<AsyncMutex::Guard> m_held;
    std::vector<int> m_order;
    std::vector<TaskHandle<>> m_waiters;
};

TEST(AsyncMutex, ServingAQueueTakesWorkInProportionToItsLength) {
    // An unlock that woke every waiter made this grow with the square of the queue.
    QueueOnOneThread short_queue(100);
    QueueOnOneThread long_queue(800);
    auto short_work = short_queue.serve();
    auto long_work = long_queue.serve();
    EXPECT_EQ(short_queue.order().size(), 100U);
    EXPECT_EQ(long_queue.order().size(), 800U);
    EXPECT_LT(long_work, 10 * short_work)
        << short_work << " handlers for 100, " << long_work << " for 800";
}

TEST(AsyncMutex, CancellationsAmongManyWaitersKeepTheOrderAndLoseNoTurn) {
    // Waiters are cancelled while queued and while the queue is being served, at every
    // point of a turn's hand-over in turn: next to the lock holder, woken, or far back.
    constexpr int count = 300;
    QueueOnOneThread queue(count);
    std::vector<bool> aborted(count, false);
    auto abort = [&](int who) {
        aborted[static_cast<std::size_t>(who)] = true;
        queue.waiters()[static_cast<std::size_t>(who)].abort();
    };
    for (int who = 0; who < count; who += 7)
        abort(who);
    int next = 1;
    queue.serve([&](std::size_t handlers) {
        if (handlers % 5 == 0 && next < count) {
            abort(next);
            next += 3;
        }
    });

    const auto& order = queue.order();
    EXPECT_TRUE(std::ranges::is_sorted(order));
    for (int who = 0; who < count; ++who) {
        const auto& waiter = queue.waiters()[static_cast<std::size_t>(who)];
        ASSERT_TRUE(waiter.finished()) << who;
        const bool served = std::ranges::find(order, who) != order.end();
        if (!aborted[static_cast<std::size_t>(who)]) {
            EXPECT_TRUE(served) << who;
        }
        EXPECT_EQ(waiter.outcome(), served ? TaskOutcome::Completed : TaskOutcome::Cancelled)
            << who;
    }
    EXPECT_TRUE(queue.mutex().try_lock());
}

} // namespace
} // namespace parlox
