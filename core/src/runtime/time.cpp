#include "parlox/runtime/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

} // namespace detail

Task<bool> with_timeout(Duration limit, Task<void> task) {
    auto result = co_await race(std::move(task), sleep_for(limit));
    co_return result.index() == 0;
}

} // namespace parlox
