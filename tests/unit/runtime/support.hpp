#pragma once

#include "parlox/runtime/task_handle.hpp"
#include "support/eventually.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace parlox::test {

// Raises its flag when destroyed: put one in a task's frame to see the frame released.
class DropFlag {
public:
    explicit DropFlag(std::atomic<bool>& dropped) : m_dropped(&dropped) {}
    DropFlag(const DropFlag&) = delete;
    DropFlag& operator=(const DropFlag&) = delete;
    ~DropFlag() { m_dropped->store(true); }

private:
    std::atomic<bool>* m_dropped;
};

template <typename T> bool ends_within(const TaskHandle<T>& handle) {
    return eventually([&] { return handle.finished(); });
}

} // namespace parlox::test
