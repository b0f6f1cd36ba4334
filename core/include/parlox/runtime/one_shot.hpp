#pragma once

#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/task.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlox {

// A value set once and awaited by any number of tasks or plain threads. A cheap handle:
// copies share one signal. OneShot<> (void) is a plain "it happened" signal.
//
// Threading: every member may be called from any thread; blocking_wait() must not run on
// a run time thread. Waiters of a non-void signal get copies of the value.
template <typename T = void> class OneShot {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct Core : detail::WaitCore {
        std::optional<Stored> value;
        detail::WaitList waiters;
    };

public:
    OneShot() : m_core(std::make_shared<Core>()) {}

    // The first call sets the signal and wakes every waiter; later calls are ignored and
    // return false.
    bool set() requires std::is_void_v<T> { return fire(Stored{}); }
    bool set(Stored value) requires(!std::is_void_v<T>) { return fire(std::move(value)); }

    bool is_set() const {
        std::lock_guard lock(m_core->mutex);
        return m_core->value.has_value();
    }

    Task<T> wait() const { return wait_on(m_core); }

    T blocking_wait() const {
        detail::blocking_wait_until(*m_core, [&] { return m_core->value.has_value(); });
        if constexpr (!std::is_void_v<T>)
            return *m_core->value; // never changes once set
    }

private:
    bool fire(Stored value) {
        std::lock_guard lock(m_core->mutex);
        if (m_core->value)
            return false;
        m_core->value.emplace(std::move(value));
        m_core->waiters.wake_all();
        m_core->changed.notify_all();
        return true;
    }

    static Task<T> wait_on(std::shared_ptr<Core> core) {
        auto is_set = [&] {
            return core->value.has_value();
        };
        co_await detail::wait_until(core, core->waiters, is_set);
        if constexpr (!std::is_void_v<T>)
            co_return *core->value; // never changes once set
    }

    std::shared_ptr<Core> m_core;
};

} // namespace parlox
