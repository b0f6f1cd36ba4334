/*
 * Tests bounded and unbounded queues as a path between coroutines and plain threads: order,
 * back-pressure, time-outs and the two ways to stop. Ending a queue refuses new items but still
 * delivers the buffered ones, while closing it discards them too. A receiver learns of either from
 * an empty optional. Copies of a queue share one buffer, so a test can hand a copy to a task or
 * thread and still end or inspect the queue from outside.
 */
#include "support.hpp"

#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace parlox {
namespace {

using namespace std::chrono_literals;

// Returns only once a receive gives an empty optional, so someone has to end or close the queue or
// the caller waits forever.
Task<std::vector<int>> drain(BoundedQueue<int> queue) {
    std::vector<int> items;
    while (auto item = co_await queue.receive())
        items.push_back(std::move(*item));
    co_return items;
}

TEST(Queue, SendWaitsWhileFullAndAReceiveLetsItIn) {
    Runtime runtime(2);
    BoundedQueue<int> queue(2);
    // With 1 and 2 buffered, send(99) must time out and leave nothing behind. Receiving 1 makes
    // room for the waiting 3, and draining gives 2 and 3. The leading 0 in the result records that
    // the time-out fired.
    auto scenario = [](BoundedQueue<int> q) -> Task<std::vector<int>> {
        co_await q.send(1);
        co_await q.send(2);
        // Full: a send cannot finish until someone receives.
        bool gave_up = !co_await with_timeout(5ms, q.send(99));
        auto executor = co_await boost::asio::this_coro::executor;
        auto waiting_sender = spawn(executor, q.send(3));
        std::vector<int> seen;
        seen.push_back(gave_up ? 0 : -1);
        seen.push_back((co_await q.receive()).value_or(-1));
        // The sender must be done before the queue ends, because a send still waiting at that
        // point is refused and 3 would be lost.
        co_await waiting_sender.join();
        q.end();
        for (auto item : co_await drain(q))
            seen.push_back(item);
        co_return seen;
    };
    EXPECT_EQ(block_on(runtime, scenario(queue)), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Queue, TrySendTellsFullFromClosed) {
    struct Case {
        const char* name;
        void (*prepare)(BoundedQueue<int>&);
        SendResult expected;
    };
    // The queue under test holds two items, so two sends fill it. The last case shows that a queue
    // both full and ended reports Closed, which tells a sender that retrying is pointless.
    const Case cases[] = {
        {"room left", [](BoundedQueue<int>&) {}, SendResult::Sent},
        {"full", [](BoundedQueue<int>& q) { q.try_send(0), q.try_send(0); }, SendResult::Full},
        {"ended", [](BoundedQueue<int>& q) { q.end(); }, SendResult::Closed},
        {"closed", [](BoundedQueue<int>& q) { q.close(); }, SendResult::Closed},
        {"ended while full", [](BoundedQueue<int>& q) { q.try_send(0), q.try_send(0), q.end(); },
         SendResult::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedQueue<int> queue(2);
        c.prepare(queue);
        EXPECT_EQ(queue.try_send(1), c.expected);
    }
}

TEST(Queue, EndDeliversBufferedItemsBeforeTheEnd) {
    Runtime runtime(2);
    BoundedQueue<int> queue(3);
    for (int item : {1, 2, 3})
        ASSERT_EQ(queue.try_send(item), SendResult::Sent);
    queue.end();
    EXPECT_EQ(block_on(runtime, drain(queue)), (std::vector<int>{1, 2, 3}));
    // Receiving again after the end gives the empty optional once more instead of waiting.
    EXPECT_EQ(block_on(runtime, queue.receive()), std::nullopt);
    EXPECT_FALSE(block_on(runtime, queue.send(4)));
}

// A task that leaves its scope by an error or its cancellation still ends or closes the
// queue it held.
TEST(Queue, ExitGuardEndsOrClosesHoweverTheScopeIsLeft) {
    using Action = QueueExitGuard<int>::Action;
    struct Case {
        const char* name;
        Action action;
        bool cancelled;
        std::vector<int> received; // what the other side still gets
    };
    const Case cases[] = {
        {"end on return", Action::End, false, {1}},
        {"end on cancellation", Action::End, true, {1}},
        {"close on return", Action::Close, false, {}},
    };
    Runtime runtime(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedQueue<int> queue(2);
        // The guard acts when the coroutine's scope is left, by return or by cancellation at the
        // sleep. The item is already buffered by then, so Action::End leaves 1 to be drained and
        // Action::Close leaves nothing.
        auto holder = [](BoundedQueue<int> q, Action action, bool wait) -> Task<void> {
            QueueExitGuard<int> guard(q, action);
            q.try_send(1);
            if (wait)
                co_await sleep_for(1h);
        };
        auto task = spawn(runtime, holder(queue, c.action, c.cancelled));
        if (c.cancelled)
            task.abort();
        task.wait();
        EXPECT_EQ(block_on(runtime, drain(queue)), c.received);
        EXPECT_EQ(queue.try_send(2), SendResult::Closed);
    }
}

TEST(Queue, EndAndCloseReleaseWaitingParties) {
    Runtime runtime(2);
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "end");
        // A receive can only wait on an empty queue and a send only on a full one, hence one queue
        // for each.
        BoundedQueue<int> empty(1);
        BoundedQueue<int> full(1);
        full.try_send(1);
        auto receiver = spawn(runtime, empty.receive());
        auto sender = spawn(runtime, full.send(2));
        // Whether they are already waiting or not, both must end.
        if (closing) {
            empty.close();
            full.close();
        } else {
            empty.end();
            full.end();
        }
        ASSERT_TRUE(test::ends_within(receiver));
        ASSERT_TRUE(test::ends_within(sender));
        // The outer optional is filled because the task completed; the inner one is empty because
        // the queue stopped without an item.
        EXPECT_EQ(receiver.take_result(), std::optional<std::optional<int>>(std::optional<int>()));
        EXPECT_EQ(sender.take_result(), false);
        // Ending keeps the buffered item for the receiver; closing discards it.
        EXPECT_EQ(full.try_receive(), closing ? std::nullopt : std::optional<int>(1));
    }
}

TEST(Queue, DeviceThreadFeedsATaskWithBackPressure) {
    Runtime runtime(2);
    BoundedQueue<int> queue(4);
    // The queue holds 4 items and 1000 are sent, so the thread has to block until the draining
    // task makes room. Nothing may be dropped or reordered.
    std::thread device([queue] {
        for (int item = 0; item < 1000; ++item)
            queue.blocking_send(item);
        queue.end();
    });
    auto received = block_on(runtime, drain(queue));
    device.join();
    std::vector<int> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(received, expected);
}

TEST(Queue, DeviceThreadThatDropsWhenFullLosesOnlyWhatWasRefused) {
    Runtime runtime(2);
    BoundedQueue<int> queue(4);
    // Which items are refused depends on timing, so the expected list is built from what try_send
    // reported as sent. The device thread alone writes it, and it is read only after the join.
    std::vector<int> accepted;
    std::thread device([queue, &accepted] {
        for (int item = 0; item < 2000; ++item) {
            if (queue.try_send(item) == SendResult::Sent)
                accepted.push_back(item);
        }
        queue.end();
    });
    auto received = block_on(runtime, drain(queue));
    device.join();
    EXPECT_EQ(received, accepted);
}

TEST(Queue, PlainThreadReceivesFromATask) {
    Runtime runtime(2);
    // Room for one item makes the producing task wait for this thread again and again.
    BoundedQueue<int> queue(1);
    auto produce = [](BoundedQueue<int> q) -> Task<void> {
        for (int item = 0; item < 100; ++item)
            co_await q.send(item);
        q.end();
    };
    auto producer = spawn(runtime, produce(queue));
    int expected = 0;
    while (auto item = queue.blocking_receive())
        EXPECT_EQ(*item, expected++);
    // Catches a queue that ends early, which the comparisons inside the loop would not notice.
    EXPECT_EQ(expected, 100);
}

// A receive that loses its race against a timer must leave the item in the queue.
TEST(Queue, ReceivingUnderShortTimeoutsLosesNothing) {
    Runtime runtime(3);
    BoundedQueue<int> queue(8);
    std::thread device([queue] {
        for (int item = 0; item < 3000; ++item) {
            queue.blocking_send(item);
            // The 1 ms pauses are far longer than the 50 microsecond time-out below, so receives
            // really are cancelled while waiting.
            if (item % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        queue.end();
    });
    auto collect = [](BoundedQueue<int> q) -> Task<std::vector<int>> {
        std::vector<int> items;
        for (;;) {
            // Two layers of optional come back: an empty outer one means the time-out fired and
            // the receive is tried again, an empty inner one means the queue has ended, and
            // otherwise the item is inside both.
            auto next = co_await with_timeout(std::chrono::microseconds(50), q.receive());
            if (!next)
                continue;
            if (!*next)
                co_return items;
            items.push_back(**next);
        }
    };
    auto received = block_on(runtime, collect(queue));
    device.join();
    std::vector<int> expected(3000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(received, expected);
}

TEST(Queue, UnboundedQueueNeverRefusesUntilEnded) {
    Runtime runtime(2);
    // A move-only item type shows that items pass through the queue without being copied.
    UnboundedQueue<std::unique_ptr<int>> queue;
    for (int item = 0; item < 10000; ++item)
        ASSERT_TRUE(queue.send(std::make_unique<int>(item)));
    queue.end();
    EXPECT_FALSE(queue.send(std::make_unique<int>(-1)));
    // Ending keeps the buffered items, and the refused -1 is not counted among them.
    EXPECT_EQ(queue.size(), 10000u);
    // Gives -1 at the first item out of place, so a result of 10000 proves the order as well as
    // the number.
    auto count = [](UnboundedQueue<std::unique_ptr<int>> q) -> Task<int> {
        int next = 0;
        while (auto item = co_await q.receive()) {
            if (**item != next)
                co_return -1;
            ++next;
        }
        co_return next;
    };
    EXPECT_EQ(block_on(runtime, count(queue)), 10000);
}

} // namespace
} // namespace parlox
