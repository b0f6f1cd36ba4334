/*
 * Checks the ways a spawned task can end: by running to its end, by an exception, by abort, by
 * losing its handle or by runtime shutdown. Where a test must see the frame go, it wraps the wait
 * in guarded(), which signals once it is running and lowers no flag until its frame is destroyed.
 * The test waits for that signal, ends the task and then reads the flag, polling where the release
 * may come later on a runtime thread. Blockers supplies the waits, each arranged so that it cannot
 * finish by itself.
 */
#include "support.hpp"

#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using test::DropFlag;
using test::ends_within;

// Things a task can be stuck in when it is aborted.
struct Blockers {
    // Joins the pipe ends so that a read has a live writer and stays pending instead of failing,
    // and fills the one-slot queue so that the next send has to wait.
    explicit Blockers(Runtime& runtime)
        : channel(runtime.executor()), pipe_in(runtime.executor()), pipe_out(runtime.executor()) {
        boost::asio::connect_pipe(pipe_in, pipe_out);
        full.try_send(0);
    }

    BoundedQueue<int> empty{4};
    BoundedQueue<int> full{1};
    AsyncMutex mutex;
    // Must stay below mutex: members are initialised in order, so the lock is taken here on a
    // finished mutex, and the guard is destroyed before the mutex it refers to.
    std::optional<AsyncMutex::Guard> held = mutex.try_lock();
    OneShot<int> never_set;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int)> channel;
    boost::asio::readable_pipe pipe_in;
    boost::asio::writable_pipe pipe_out;
    // The pipe read writes into this, so it has to outlive the operation; a buffer in the reading
    // coroutine would go with its frame.
    std::array<char, 16> pipe_buffer{};
};

struct BlockCase {
    std::string name;
    // The lambdas put here capture nothing and get the primitives by reference, so a coroutine
    // does not refer back to the function object that made it.
    std::function<Task<void>(Blockers&)> block;
};

Task<void> read_pipe(Blockers& blockers) {
    co_await blockers.pipe_in.async_read_some(boost::asio::buffer(blockers.pipe_buffer),
                                              boost::asio::use_awaitable);
}

Task<void> receive_channel(Blockers& blockers) {
    co_await blockers.channel.async_receive(boost::asio::use_awaitable);
}

// The limit is far longer than the test, so only the abort can end this wait, and it has to reach
// the receive inside the time-out.
Task<void> receive_under_timeout(Blockers& blockers) {
    co_await with_timeout(1h, blockers.empty.receive());
}

Task<void> lock_held_mutex(Blockers& blockers) {
    co_await blockers.mutex.lock();
}

// Owns block by value, so the wait goes when this frame goes. The flag is built before started is
// set: once a test has seen the signal, a raised flag can only mean that the frame was destroyed.
Task<void> guarded(std::atomic<bool>& dropped, OneShot<> started, Task<void> block) {
    DropFlag flag(dropped);
    started.set();
    co_await std::move(block);
}

TEST(TaskHandle, AbortReleasesTheFrameWhereverTheTaskWaits) {
    const std::vector<BlockCase> cases = {
        {"timer",
         [](Blockers&) {
             return sleep_for(1h);
         }},
        {"queue receive",
         [](Blockers& b) -> Task<void> {
             co_await b.empty.receive();
         }},
        {"queue send when full",
         [](Blockers& b) -> Task<void> {
             co_await b.full.send(1);
         }},
        {"mutex lock", lock_held_mutex},
        {"one-shot wait",
         [](Blockers& b) -> Task<void> {
             co_await b.never_set.wait();
         }},
        {"pipe read", read_pipe},
        {"Asio channel receive", receive_channel},
        {"receive under a time-out", receive_under_timeout},
    };
    for (const auto& blocked : cases) {
        SCOPED_TRACE(blocked.name);
        Runtime runtime(2);
        Blockers blockers(runtime);
        std::atomic<bool> dropped = false;
        OneShot<> started;
        auto handle = spawn(runtime, guarded(dropped, started, blocked.block(blockers)));
        // Without this the abort could come before guarded() had run; the DropFlag would then not
        // exist and dropped would stay false.
        started.blocking_wait();
        // The task's strand runs the abort only after the task has suspended.
        handle.abort();
        // Polls, because abort() may return before the strand has acted on it. The checks below
        // need the final state.
        ASSERT_TRUE(ends_within(handle));
        EXPECT_EQ(handle.outcome(), TaskOutcome::Cancelled);
        EXPECT_TRUE(dropped);
    }
}

// A dead waiter must not be handed the lock. If it were, relock would wait out its 10 s and give
// an empty optional, which value_or turns into false.
TEST(TaskHandle, AbortedWaitersLeaveTheirPrimitivesUsable) {
    Runtime runtime(2);
    Blockers blockers(runtime);
    std::atomic<bool> dropped = false;
    {
        OneShot<> started;
        auto handle = spawn(runtime, guarded(dropped, started, lock_held_mutex(blockers)));
        started.blocking_wait();
    } // dropping the handle aborts the task
    // Releases the lock while the abort may still be under way, so the hand-over can meet a waiter
    // that is just leaving.
    blockers.held.reset();
    auto relock = [](AsyncMutex& mutex) -> Task<bool> {
        auto guard = co_await mutex.lock();
        co_return true;
    };
    EXPECT_TRUE(block_on(runtime, with_timeout(10s, relock(blockers.mutex))).value_or(false));
    EXPECT_TRUE(test::eventually([&] { return dropped.load(); }));
}

TEST(TaskHandle, DroppingOrReplacingAHandleAbortsItsTask) {
    Runtime runtime(2);
    std::atomic<bool> first_dropped = false;
    std::atomic<bool> second_dropped = false;
    OneShot<> first_started;
    OneShot<> second_started;
    auto handle = spawn(runtime, guarded(first_dropped, first_started, sleep_for(1h)));
    first_started.blocking_wait();
    // Assigning over a handle that still owns a running task must abort that task, not detach it.
    handle = spawn(runtime, guarded(second_dropped, second_started, sleep_for(1h)));
    second_started.blocking_wait();
    // A move hands the task on without ending it: the second flag must still be down after the
    // first has been seen to rise, and rise only when survivor's task is dropped.
    auto survivor = std::move(handle);
    EXPECT_TRUE(test::eventually([&] { return first_dropped.load(); }));
    EXPECT_FALSE(second_dropped);
    { auto dropped = std::move(survivor); }
    EXPECT_TRUE(test::eventually([&] { return second_dropped.load(); }));
}

TEST(TaskHandle, DetachedTaskRunsToItsEnd) {
    Runtime runtime(2);
    OneShot<int> done;
    auto finish = [](OneShot<int> signal) -> Task<void> {
        co_await sleep_for(5ms);
        signal.set(7);
    };
    // The handle here is a temporary. Without detach() it would abort the task at the end of this
    // statement and blocking_wait() would have nothing to wake it.
    spawn(runtime, finish(done)).detach();
    EXPECT_EQ(done.blocking_wait(), 7);
}

TEST(TaskHandle, JoinWaitsForTheEndAndTheValueCanBeTaken) {
    Runtime runtime(2);
    BoundedQueue<std::string> gate(1);
    auto produce = [](BoundedQueue<std::string> input) -> Task<std::string> {
        auto text = co_await input.receive();
        co_return text.value_or("") + "!";
    };
    auto producer = spawn(runtime, produce(gate));
    // Borrows the producer's handle, which therefore has to stay in place until the joiner has
    // ended; the test waits for that before it takes the producer's value.
    auto join_then_read = [](const TaskHandle<std::string>& task) -> Task<TaskOutcome> {
        co_await task.join();
        co_return task.outcome();
    };
    auto joiner = spawn(runtime, join_then_read(producer));
    EXPECT_EQ(gate.try_send("done"), SendResult::Sent);
    ASSERT_TRUE(ends_within(joiner));
    EXPECT_EQ(joiner.take_result(), TaskOutcome::Completed);
    EXPECT_EQ(producer.take_result(), "done!");
    // The value can be taken once. A second take gives nullopt although the task completed.
    EXPECT_EQ(producer.take_result(), std::nullopt);
}

TEST(TaskHandle, CancellingAJoinerLeavesTheJoinedTaskRunning) {
    Runtime runtime(2);
    OneShot<> release;
    // The gate is a parameter and not a capture: this lambda dies with the statement, while the
    // coroutine frame keeps its own copy of its parameters.
    auto worker = spawn(runtime, [](OneShot<> gate) -> Task<int> {
        co_await gate.wait();
        co_return 5;
    }(release));
    auto impatient = [](const TaskHandle<int>& task) -> Task<bool> {
        // The time-out ends the wait in join() and nothing else. Over a void task it gives a bool,
        // here false because the limit came first.
        co_return co_await with_timeout(5ms, task.join());
    };
    EXPECT_FALSE(block_on(runtime, impatient(worker)));
    EXPECT_FALSE(worker.finished());
    release.set();
    worker.wait();
    EXPECT_EQ(worker.take_result(), 5);
}

TEST(TaskHandle, AnExceptionEndsTheTaskAsFailedAndBlockOnRethrowsIt) {
    Runtime runtime(2);
    auto failing = []() -> Task<int> {
        co_await sleep_for(1ms);
        throw std::runtime_error("broken");
    };
    auto handle = spawn(runtime, failing());
    handle.wait();
    // Through a handle a failure shows as an outcome and a missing value; block_on() gives out no
    // handle, so it rethrows.
    EXPECT_EQ(handle.outcome(), TaskOutcome::Failed);
    EXPECT_EQ(handle.take_result(), std::nullopt);
    EXPECT_THROW(block_on(runtime, failing()), std::runtime_error);
}

TEST(TaskHandle, ShutdownAbortsRunningTasksAndRefusesNewOnes) {
    Runtime runtime(2);
    std::atomic<bool> dropped = false;
    OneShot<> started;
    auto running = spawn(runtime, guarded(dropped, started, sleep_for(1h)));
    started.blocking_wait();
    runtime.shutdown();
    // Read without polling: shutdown() must have destroyed the frame by the time it returns.
    EXPECT_TRUE(dropped);
    EXPECT_EQ(running.outcome(), TaskOutcome::Cancelled);

    // A refused spawn still gives a handle, already cancelled, so wait() returns instead of
    // sleeping out the hour.
    auto late = spawn(runtime, sleep_for(1h));
    EXPECT_EQ(late.outcome(), TaskOutcome::Cancelled);
    late.wait();
}

// Spawns may land before, during or after the shutdown. Whichever it is, the task must end as
// cancelled; one that slipped through would still be in its hour of sleep.
TEST(TaskHandle, ShutdownRacingWithSpawnsLeavesNoTaskBehind) {
    Runtime runtime(2);
    std::vector<TaskHandle<>> handles;
    std::thread spawner([&] {
        for (int index = 0; index < 2000; ++index)
            handles.push_back(spawn(runtime, sleep_for(1h)));
    });
    std::this_thread::sleep_for(1ms);
    runtime.shutdown();
    // The vector belongs to the spawner until this join, so it may be read only afterwards.
    spawner.join();
    for (auto& handle : handles)
        EXPECT_EQ(handle.outcome(), TaskOutcome::Cancelled);
}

TEST(TaskHandle, SharedRunTimeRunsTasks) {
    EXPECT_GE(Runtime::default_thread_count(), 1u);
    EXPECT_LE(Runtime::default_thread_count(), 4u);
    auto twice = [](int value) -> Task<int> {
        co_await sleep_for(0ms);
        co_return value * 2;
    };
    EXPECT_EQ(block_on(Runtime::shared(), twice(21)), 42);
}

} // namespace
} // namespace parlox
