#pragma once

#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/task.hpp"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

// FIFO queues between tasks and plain threads. A queue is a cheap handle: copies share
// one queue, so the producer and the consumer each keep one.
//
// A stream ends in-band: end() lets the receiver take every buffered item and only then
// report nothing. close() is the abort: buffered items are discarded and every waiting
// party is released.
//
// Threading: every member may be called from any thread. The blocking_* members block a
// plain thread (a device thread) and must not run on a run time thread.

namespace parlox {

enum class SendResult {
    Sent,
    // The queue is at capacity; the item was dropped.
    Full,
    // The queue has ended or was closed; the item was dropped.
    Closed,
};

namespace detail {

enum class QueuePhase { Open, Ended, Closed };

template <typename T> struct QueueCore : WaitCore {
    explicit QueueCore(std::size_t limit) : capacity(limit) {}

    // The members below are used with the mutex held.

    SendResult offer(T& item) {
        if (phase != QueuePhase::Open)
            return SendResult::Closed;
        if (items.size() >= capacity)
            return SendResult::Full;
        items.push_back(std::move(item));
        receivers.wake_one();
        changed.notify_all();
        return SendResult::Sent;
    }

    // False while the receiver has to wait.
    bool take(std::optional<T>& item) {
        if (items.empty())
            return phase != QueuePhase::Open;
        item.emplace(std::move(items.front()));
        items.pop_front();
        senders.wake_one();
        changed.notify_all();
        return true;
    }

    void enter(QueuePhase next) {
        if (phase == QueuePhase::Closed)
            return;
        phase = next;
        receivers.wake_all();
        senders.wake_all();
        changed.notify_all();
    }

    const std::size_t capacity;
    std::deque<T> items;
    QueuePhase phase = QueuePhase::Open;
    WaitList receivers;
    WaitList senders;
};

template <typename T> Task<bool> queue_send(std::shared_ptr<QueueCore<T>> core, T item) {
    auto result = SendResult::Full;
    auto offered = [&] {
        return (result = core->offer(item)) != SendResult::Full;
    };
    co_await wait_until(core, core->senders, offered);
    co_return result == SendResult::Sent;
}

template <typename T> Task<std::optional<T>> queue_receive(std::shared_ptr<QueueCore<T>> core) {
    std::optional<T> item;
    auto taken = [&] {
        return core->take(item);
    };
    co_await wait_until(core, core->receivers, taken);
    co_return item;
}

// Shared by both queue kinds.
template <typename T> class QueueBase {
public:
    // The next item; nothing once the queue has ended and been drained, or was closed.
    Task<std::optional<T>> receive() const { return queue_receive(m_core); }

    std::optional<T> blocking_receive() const {
        std::optional<T> item;
        blocking_wait_until(*m_core, [&] { return m_core->take(item); });
        return item;
    }

    // The next item if one is buffered now.
    std::optional<T> try_receive() const {
        std::optional<T> item;
        std::lock_guard lock(m_core->mutex);
        m_core->take(item);
        return item;
    }

    // No more items: receivers get what is buffered, then nothing; senders are refused.
    void end() const {
        std::lock_guard lock(m_core->mutex);
        m_core->enter(QueuePhase::Ended);
    }

    // Abort: drops buffered items and refuses everything from now on.
    void close() const {
        std::deque<T> dropped; // destroyed after the lock is released
        std::lock_guard lock(m_core->mutex);
        dropped.swap(m_core->items);
        m_core->enter(QueuePhase::Closed);
    }

    // Buffered items at this instant.
    std::size_t size() const {
        std::lock_guard lock(m_core->mutex);
        return m_core->items.size();
    }
    bool empty() const { return size() == 0; }

protected:
    explicit QueueBase(std::size_t capacity) : m_core(std::make_shared<QueueCore<T>>(capacity)) {}

    std::shared_ptr<QueueCore<T>> m_core;
};

} // namespace detail

// Holds at most `capacity` items; senders wait (or are refused) while it is full.
template <typename T> class BoundedQueue : public detail::QueueBase<T> {
public:
    explicit BoundedQueue(std::size_t capacity) : detail::QueueBase<T>(capacity) {}

    std::size_t capacity() const { return this->m_core->capacity; }

    // Waits while the queue is full. False when the queue has ended or was closed.
    Task<bool> send(T item) const { return detail::queue_send(this->m_core, std::move(item)); }

    // Offers the item without waiting.
    SendResult try_send(T item) const {
        std::lock_guard lock(this->m_core->mutex);
        return this->m_core->offer(item);
    }

    // Blocks a plain thread while the queue is full. False when it has ended or was closed.
    bool blocking_send(T item) const {
        auto result = SendResult::Full;
        detail::blocking_wait_until(*this->m_core, [&] {
            return (result = this->m_core->offer(item)) != SendResult::Full;
        });
        return result == SendResult::Sent;
    }
};

// Never refuses for want of room.
template <typename T> class UnboundedQueue : public detail::QueueBase<T> {
public:
    UnboundedQueue() : detail::QueueBase<T>(std::numeric_limits<std::size_t>::max()) {}

    // False when the queue has ended or was closed.
    bool send(T item) const {
        std::lock_guard lock(this->m_core->mutex);
        return this->m_core->offer(item) == SendResult::Sent;
    }
};

// Ends or closes a queue when the scope that holds it is left, however it is left: a
// sender's guard ends the stream, so the receiver drains what is buffered and stops; a
// receiver's guard closes the queue, so a sender waiting for room is released.
template <typename T> class QueueExitGuard {
public:
    enum class Action { End, Close };

    QueueExitGuard(detail::QueueBase<T> queue, Action action)
        : m_queue(std::move(queue)), m_action(action) {}
    QueueExitGuard(const QueueExitGuard&) = delete;
    QueueExitGuard& operator=(const QueueExitGuard&) = delete;
    ~QueueExitGuard() {
        if (m_action == Action::End)
            m_queue.end();
        else
            m_queue.close();
    }

private:
    detail::QueueBase<T> m_queue;
    Action m_action;
};

} // namespace parlox
