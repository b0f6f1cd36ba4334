#pragma once

#include "parlox/runtime/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

// The one waiting mechanism under every primitive of the run time (queues, one-shot
// signals, the mutex, task joins): state guarded by a std::mutex, a condition variable
// for plain threads and FIFO lists of suspended tasks. A woken party always re-checks
// the state, so a wake-up is a hint, never a hand-over of data.

namespace parlox::detail {

// True on the run time's own threads, where blocking calls would stall other tasks.
bool on_runtime_thread();

// The guarded part of a waiting primitive.
struct WaitCore {
    std::mutex mutex;
    // Notified on every change, for callers that block a plain thread.
    std::condition_variable changed;
};

struct Waiter;

// Tasks suspended until a WaitCore's state changes. Every member except suspend() is
// called with the core's mutex held.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    // Resume the first / every suspended task. Their handlers are posted to their own
    // executors and never run here, so the caller's lock stays safe to hold.
    void wake_one();
    void wake_all();

    // Changes with every wake; a task that saw an older value does not suspend.
    std::uint64_t generation() const { return m_generation; }

    // Suspends the calling task until the next wake, or resumes it at once when a wake
    // happened since `seen`. Tasks are lined up by `rank`, lowest first and in arrival
    // order among equals, so a primitive that knows who is next (the mutex's ticket) can
    // wake just that one. Cancellation removes the task and resumes it with
    // operation_aborted. `core` owns this list.
    Task<void> suspend(std::shared_ptr<WaitCore> core, std::uint64_t seen, std::uint64_t rank);

private:
    struct Start;
    static void cancel(const std::weak_ptr<WaitCore>& core, const std::weak_ptr<Waiter>& waiter);

    std::list<std::shared_ptr<Waiter>> m_waiters;
    std::uint64_t m_generation = 0;
};

// Suspends the calling task until `ready()` returns true. `ready` runs with the core's
// mutex held and both tests and acts (takes an item, claims a turn), so nobody slips in
// between. A task cancelled after a wake passes the wake on to the next waiter. `rank`
// places the task in the list (see WaitList::suspend).
template <typename Ready>
Task<void> wait_until(std::shared_ptr<WaitCore> core, WaitList& list, Ready ready,
                      std::uint64_t rank = 0) {
    for (;;) {
        auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
            std::lock_guard lock(core->mutex);
            list.wake_one();
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(core->mutex);
            if (ready())
                co_return;
            seen = list.generation();
        }
        co_await list.suspend(core, seen, rank);
    }
}

// The same for a plain thread: blocks until `ready()` (run under the mutex) holds.
template <typename Ready> void blocking_wait_until(WaitCore& core, Ready ready) {
    assert(!on_runtime_thread() && "blocking a run time thread can stall every task");
    std::unique_lock lock(core.mutex);
    core.changed.wait(lock, ready);
}

} // namespace parlox::detail
