#pragma once

#include "parlox/runtime/task_handle.hpp"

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

// Polls `condition`; false only after a generous limit, as a hang guard.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename T> bool ends_within(const TaskHandle<T>& handle) {
    return eventually([&] { return handle.finished(); });
}

} // namespace parlox::test
