#include "parlox/runtime/time.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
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

Task<std::size_t> race_indexed(Task<void> first, Task<void> second) {
    using namespace asio::experimental::awaitable_operators;
    auto winner = co_await (std::move(first) || std::move(second));
    co_return winner.index();
}

} // namespace detail

Task<bool> with_timeout(Duration limit, Task<void> task) {
    auto result = co_await race(std::move(task), sleep_for(limit));
    co_return result.index() == 0;
}

} // namespace parlox
