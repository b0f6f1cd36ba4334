#pragma once

#include "parlox/runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <type_traits>
#include <utility>

namespace parlox::test {

// Drives one task to completion on a private io_context and hands back its result.
// An exception escaping the task is rethrown here, so a test fails loudly.
template <class T> T run_task(Task<T> task) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    context.run();
    if constexpr (std::is_void_v<T>)
        future.get();
    else
        return future.get();
}

} // namespace parlox::test
