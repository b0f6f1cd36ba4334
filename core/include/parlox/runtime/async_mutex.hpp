#pragma once

#include "parlox/runtime/task.hpp"

#include <memory>
#include <optional>

namespace parlox {

namespace detail {
struct MutexCore;
}

// A mutex for tasks: lock() suspends instead of blocking a thread, waiters get the lock
// strictly in the order they asked for it, and a waiter that is cancelled leaves the
// queue without disturbing it (the turn passes to the next waiter).
//
// Threading: lock(), try_lock() and guards may be used from any task or thread. The mutex
// must not be locked again by the task that holds it.
class AsyncMutex {
public:
    // Holds the lock until destroyed or unlock() is called.
    class Guard {
    public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<detail::MutexCore> core);

        std::shared_ptr<detail::MutexCore> m_core;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<Guard> lock();
    // The lock if it is free and nobody waits for it.
    std::optional<Guard> try_lock();

private:
    static Task<Guard> lock_core(std::shared_ptr<detail::MutexCore> core);

    std::shared_ptr<detail::MutexCore> m_core;
};

} // namespace parlox
