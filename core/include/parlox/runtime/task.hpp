#pragma once

#include <boost/asio/awaitable.hpp>

namespace parlox {

// Every waiting operation of the core is a coroutine on the shared run time.
// Cancellation reaches it through the awaiting task's cancellation slot.
template <typename T = void> using Task = boost::asio::awaitable<T>;

} // namespace parlox
