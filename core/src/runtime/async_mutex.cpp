#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/detail/wait_list.hpp"

#include <cstdint>
#include <set>
#include <utility>

namespace parlox {

namespace detail {

// A ticket lock: each lock() draws the next number and owns the mutex while `serving`
// equals it, which keeps the order strict. Waiters park ranked by ticket, so the one
// whose turn it is stands first and a hand-over wakes only it.
struct MutexCore : WaitCore {
    // With the mutex held: pass the turn on, skipping tickets whose tasks gave up.
    //
    // Every parked ticket is at least `serving` (lower ones were served or gave up), so
    // the first in line is the one being served if it is parked at all; if it is not
    // parked yet, it sees the new generation and looks again instead of parking.
    void advance() {
        ++serving;
        while (abandoned.erase(serving) > 0)
            ++serving;
        waiters.wake_one();
    }

    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::set<std::uint64_t> abandoned;
    WaitList waiters;
};

} // namespace detail

namespace {

// A drawn number. Unless it is turned into a guard, destroying it (the waiting task was
// cancelled or its frame dropped) gives the turn up.
class Ticket {
public:
    explicit Ticket(std::shared_ptr<detail::MutexCore> core) : m_core(std::move(core)) {
        std::lock_guard lock(m_core->mutex);
        number = m_core->next_ticket++;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
        if (!m_core)
            return;
        std::lock_guard lock(m_core->mutex);
        if (m_core->serving == number)
            m_core->advance();
        else
            m_core->abandoned.insert(number);
    }

    // The mutex is now owned by whoever holds the returned core.
    std::shared_ptr<detail::MutexCore> redeem() { return std::move(m_core); }

    std::uint64_t number = 0;

private:
    std::shared_ptr<detail::MutexCore> m_core;
};

} // namespace

AsyncMutex::Guard::Guard(std::shared_ptr<detail::MutexCore> core) : m_core(std::move(core)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        m_core = std::move(other.m_core);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    unlock();
}

void AsyncMutex::Guard::unlock() {
    if (!m_core)
        return;
    auto core = std::move(m_core);
    std::lock_guard lock(core->mutex);
    core->advance();
}

AsyncMutex::AsyncMutex() : m_core(std::make_shared<detail::MutexCore>()) {}

AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    return lock_core(m_core);
}

Task<AsyncMutex::Guard> AsyncMutex::lock_core(std::shared_ptr<detail::MutexCore> core) {
    Ticket ticket(core);
    auto my_turn = [&] {
        return core->serving == ticket.number;
    };
    co_await detail::wait_until(core, core->waiters, my_turn, ticket.number);
    co_return Guard(ticket.redeem());
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(m_core->mutex);
    if (m_core->serving != m_core->next_ticket)
        return std::nullopt;
    ++m_core->next_ticket;
    return Guard(m_core);
}

} // namespace parlox
