#pragma once

#include "parlox/runtime/task.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace parlox {

// Wakes one waiting task from any thread. A ring that finds nobody waiting is kept for the
// next wait, so a wake-up that races with the start of a wait is never lost; a waiter must
// therefore re-check its condition after every wake-up.
class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    void ring();
    // One task at a time. Cancelling the waiting task ends the wait with the usual
    // cancellation exception.
    Task<void> wait();

private:
    struct Channel;
    std::unique_ptr<Channel> m_channel;
};

enum class Offer { Accepted, Full, Closed };

// A bounded queue between a device thread and a task of the run time; either side may be
// the thread. The sender ends the stream with close_sending (the receiver still gets what
// is queued); the receiver gives up with close_receiving (later sends fail, queued items
// are dropped). Safe to use from both sides at once; one sender and one receiver.
template <typename T> class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity) : m_capacity(capacity) {}

    // Never waits.
    Offer offer(T item) { return push(item); }

    // Waits for room; answers Accepted or Closed.
    Task<Offer> send(T item) {
        for (;;) {
            auto offered = push(item);
            if (offered != Offer::Full)
                co_return offered;
            co_await m_room_bell.wait();
        }
    }

    void close_sending() {
        {
            std::lock_guard lock(m_mutex);
            m_sending_closed = true;
        }
        m_item_ready.notify_all();
        m_items_bell.ring();
    }

    // The next item, or nothing once the sender has closed and the queue is empty, or the
    // receiver has closed.
    std::optional<T> try_receive() {
        std::optional<T> item;
        {
            std::lock_guard lock(m_mutex);
            item = take_locked();
        }
        if (item)
            m_room_bell.ring();
        return item;
    }

    // Blocks the calling thread until there is an item or the stream has ended.
    std::optional<T> receive_blocking() {
        std::optional<T> item;
        {
            std::unique_lock lock(m_mutex);
            m_item_ready.wait(lock, [&] { return ended_locked() || !m_items.empty(); });
            item = take_locked();
        }
        if (item)
            m_room_bell.ring();
        return item;
    }

    Task<std::optional<T>> receive() {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (ended_locked() || !m_items.empty()) {
                    auto item = take_locked();
                    if (item)
                        m_room_bell.ring();
                    co_return item;
                }
            }
            co_await m_items_bell.wait();
        }
    }

    void close_receiving() {
        {
            std::lock_guard lock(m_mutex);
            m_receiving_closed = true;
            m_items.clear();
        }
        m_item_ready.notify_all();
        m_room_bell.ring();
    }

    bool receiving_closed() const {
        std::lock_guard lock(m_mutex);
        return m_receiving_closed;
    }

private:
    // Moves the item in only when it is accepted, so a waiting sender keeps it.
    Offer push(T& item) {
        {
            std::lock_guard lock(m_mutex);
            if (m_receiving_closed || m_sending_closed)
                return Offer::Closed;
            if (m_items.size() >= m_capacity)
                return Offer::Full;
            m_items.push_back(std::move(item));
        }
        m_item_ready.notify_one();
        m_items_bell.ring();
        return Offer::Accepted;
    }

    bool ended_locked() const {
        return m_receiving_closed || (m_sending_closed && m_items.empty());
    }

    std::optional<T> take_locked() {
        if (m_receiving_closed || m_items.empty())
            return std::nullopt;
        auto item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_item_ready;
    std::deque<T> m_items;
    bool m_sending_closed{false};
    bool m_receiving_closed{false};
    Doorbell m_items_bell;
    Doorbell m_room_bell;
};

} // namespace parlox
