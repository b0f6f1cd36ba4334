#pragma once

#include "support/eventually.hpp"

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace parlox::test {

// Drives one task to completion on a private io_context in this thread and hands back its
// result. An exception escaping the task is rethrown here, and a task that hangs past the
// guard throws std::runtime_error, so a test fails loudly instead of stalling the suite.
// The guard is a safety net, not a timing assertion.
template <class T>
T run_task(Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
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

// The same on a run time, for tasks whose sessions keep work and connections on it; the
// run time must outlive every session the task used.
template <class T>
T run_task(Runtime& runtime, Task<T> task,
           std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    auto handle = spawn(runtime, std::move(task));
    if (!eventually([&] { return handle.finished(); }, guard)) {
        handle.abort();
        handle.wait();
        throw std::runtime_error("the task did not finish within its hang guard");
    }
    if (handle.outcome() != TaskOutcome::Completed)
        throw std::runtime_error("the task failed");
    if constexpr (!std::is_void_v<T>)
        return std::move(*handle.take_result());
}

} // namespace parlox::test
