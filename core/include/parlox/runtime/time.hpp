#pragma once

#include "parlox/runtime/task.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlox {

using Duration = std::chrono::steady_clock::duration;

// Ends after `duration`; cancellable like any await.
Task<void> sleep_for(Duration duration);

namespace detail {

template <typename T> using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs both tasks interleaved on the calling task's strand and returns the index of the
// one that ended first. The other is cancelled at once and awaited before returning.
// If the first to end threw, that exception is rethrown.
Task<std::size_t> race_indexed(Task<void> first, Task<void> second);

// The same race against a timer: true when the task ended first, false when `limit`
// passed first. The timer is a plain wait rather than a task, so a limit that does not
// fire is withdrawn without an exception.
Task<bool> ended_within(Duration limit, Task<void> task);

template <typename T> Task<void> keep_value(std::optional<RaceValue<T>>* slot, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        slot->emplace();
    } else {
        auto value = co_await std::move(task);
        slot->emplace(std::move(value));
    }
}

} // namespace detail

// Runs two tasks against each other: the first to end gives the result (void becomes
// std::monostate) and the loser is dropped at once, its frames released.
template <typename A, typename B>
Task<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> race(Task<A> first, Task<B> second) {
    using Result = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
    std::optional<detail::RaceValue<A>> first_value;
    std::optional<detail::RaceValue<B>> second_value;
    auto winner =
        co_await detail::race_indexed(detail::keep_value(&first_value, std::move(first)),
                                      detail::keep_value(&second_value, std::move(second)));
    if (winner == 0)
        co_return Result(std::in_place_index<0>, std::move(*first_value));
    co_return Result(std::in_place_index<1>, std::move(*second_value));
}

// The task's value, or nothing when `limit` passed first (the task is then cancelled).
template <typename T>
requires(!std::is_void_v<T>) Task<std::optional<T>> with_timeout(Duration limit, Task<T> task) {
    std::optional<T> value;
    if (!co_await detail::ended_within(limit, detail::keep_value(&value, std::move(task))))
        co_return std::nullopt;
    co_return value;
}

// True when the task ended within `limit`.
Task<bool> with_timeout(Duration limit, Task<void> task);

} // namespace parlox
