#pragma once

#include <chrono>
#include <thread>

namespace parlox::test {

// Polls `condition` until it holds; false only after a generous limit. For state that
// another thread (a server, a device, the run time) updates; the limit is a hang guard,
// not a timing assertion.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace parlox::test
