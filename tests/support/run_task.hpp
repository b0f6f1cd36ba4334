#pragma once

#include "parlox/runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace parlox::testing {

// Drives one task to completion on a private io_context and returns its result.
template <typename T> T run_task(Task<T> task) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    context.run();
    return future.get();
}

} // namespace parlox::testing
