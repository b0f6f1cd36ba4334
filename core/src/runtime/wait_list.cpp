/*
 * Parks coroutines in a list ordered by rank until a wake or a cancellation resumes them. A task
 * reads the generation counter, then suspends with the value it saw, so a wake that falls in
 * between is noticed and not lost. Suspending and cancelling lock the core's mutex, but the two
 * wake methods touch the same list and counter without locking, so their caller must hold it.
 * Whichever of wake and cancel comes first unlinks the waiter, and the other then finds nothing to
 * do.
 */
#include "parlox/runtime/detail/wait_list.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <iterator>

namespace asio = boost::asio;

namespace parlox::detail {

struct Waiter {
    // Posts the suspended task's completion handler to its executor.
    std::move_only_function<void(boost::system::error_code)> resume;
    // Keeps the task's io_context running while the task is parked here.
    asio::any_io_executor work;
    std::uint64_t rank = 0;
    // Set while queued.
    WaitList* list = nullptr;
    std::list<std::shared_ptr<Waiter>>::iterator position;
};

namespace {

template <typename Handler> void post_completion(Handler handler, boost::system::error_code error) {
    // Fetched before the handler is moved from. Posting, unlike dispatching, never runs the
    // handler inside this call, so the task cannot re-enter the list while the mutex is held.
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, asio::append(std::move(handler), error));
}

void resume(Waiter& waiter, boost::system::error_code error) {
    // A null list marks the waiter as done; a later cancel sees it and does not erase a stale
    // position.
    waiter.list = nullptr;
    auto resume_task = std::move(waiter.resume);
    resume_task(error);
    // Dropped only after the completion is posted, so the io_context has work throughout.
    waiter.work = {};
}

} // namespace

void WaitList::wake_one() {
    // Counts even when nobody is parked: that is how a task on its way to suspend learns of the
    // wake.
    ++m_generation;
    if (m_waiters.empty())
        return;
    auto waiter = std::move(m_waiters.front());
    m_waiters.pop_front();
    resume(*waiter, {});
}

void WaitList::wake_all() {
    ++m_generation;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& waiter : waiters)
        resume(*waiter, {});
}

struct WaitList::Start {
    WaitList* list;
    std::shared_ptr<WaitCore> core;
    std::uint64_t seen;
    std::uint64_t rank;

    template <typename Handler> void operator()(Handler handler) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(core->mutex);
        // With seen 4 and a generation of 5, a wake has already come, so the wait completes
        // without parking.
        if (list->m_generation != seen) {
            lock.unlock();
            post_completion(std::move(handler), {});
            return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->work = asio::prefer(asio::get_associated_executor(handler),
                                    asio::execution::outstanding_work.tracked);
        waiter->resume = [handler = std::move(handler)](boost::system::error_code error) mutable {
            post_completion(std::move(handler), error);
        };
        waiter->rank = rank;
        waiter->list = list;
        // Searched from the back: ranks mostly arrive in order, so this is one step.
        auto before = list->m_waiters.end();
        // Equal ranks keep arrival order: a new 2 joining 1, 2, 3 steps back over the 3 only and
        // lands behind the older 2.
        while (before != list->m_waiters.begin() && (*std::prev(before))->rank > rank)
            --before;
        waiter->position = list->m_waiters.insert(before, waiter);
        // The slot belongs to the waiting task and is only used on its strand; the
        // awaitable clears it when the task resumes.
        if (slot.is_connected()) {
            slot.assign([core = std::weak_ptr<WaitCore>(core),
                         waiter = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                WaitList::cancel(core, waiter);
            });
        }
    }
};

Task<void> WaitList::suspend(std::shared_ptr<WaitCore> core, std::uint64_t seen,
                             std::uint64_t rank) {
    Start start{this, std::move(core), seen, rank};
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        start, asio::use_awaitable);
}

void WaitList::cancel(const std::weak_ptr<WaitCore>& core_ref,
                      const std::weak_ptr<Waiter>& waiter_ref) {
    auto core = core_ref.lock();
    auto waiter = waiter_ref.lock();
    if (!core || !waiter)
        return;
    std::lock_guard lock(core->mutex);
    // Already woken: the task resumes normally and sees the cancellation itself.
    if (!waiter->list)
        return;
    waiter->list->m_waiters.erase(waiter->position);
    resume(*waiter, asio::error::operation_aborted);
}

} // namespace parlox::detail
