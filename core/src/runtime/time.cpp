#include "parlox/runtime/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace asio = boost::asio;

namespace parlox {

Task<void> sleep_for(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

// Not the `||` operator: that one waits for the first success, so a failed or cancelled
// branch would leave the race waiting on the other, and a cancelled parent would see
// multiple_exceptions instead of operation_aborted.
Task<std::size_t> race_indexed(Task<void> first, Task<void> second) {
    auto executor = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(first), asio::deferred),
        asio::co_spawn(executor, std::move(second), asio::deferred));
    auto [order, first_error, second_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
    auto winner = order[0];
    if (auto error = winner == 0 ? first_error : second_error)
        std::rethrow_exception(error);
    co_return winner;
}

Task<bool> ended_within(Duration limit, Task<void> task) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(task), asio::deferred),
        timer.async_wait(asio::deferred));
    auto [order, error, expired] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] == 1) {
        // Only the caller's own cancellation ends the timer before the task: it goes on
        // as operation_aborted, as any cancelled wait does.
        if (expired)
            throw boost::system::system_error(expired);
        co_return false;
    }
    if (error)
        std::rethrow_exception(error);
    co_return true;
}

} // namespace detail

Task<bool> with_timeout(Duration limit, Task<void> task) {
    return detail::ended_within(limit, std::move(task));
}

} // namespace parlox
