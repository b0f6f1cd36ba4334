#pragma once

#include "parlox/runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace parlox::mockcloud {

// Drives a client task to completion on a private io_context in this thread. A task that
// hangs past the guard fails loudly (std::runtime_error) instead of stalling the suite;
// the guard is a safety net, not a timing assertion.
template <class T>
T run_for(Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the task did not finish within its hang guard");
        if (context.stopped())
            context.restart();
        context.run_one_for(std::chrono::milliseconds(10));
    }
    if constexpr (std::is_void_v<T>)
        future.get();
    else
        return future.get();
}

// Polls the condition until it holds or the limit passes; for state another thread
// (a server) updates.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace parlox::mockcloud
