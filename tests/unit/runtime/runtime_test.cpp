/*
 * Runs a coroutine that sleeps briefly and returns a value, to show that a runtime starts, resumes
 * it after a timer and hands back its result.
 */
#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <gtest/gtest.h>

using namespace parlox;
using namespace std::chrono_literals;

namespace {

Task<int> answer() {
    co_await sleep_for(1ms);
    co_return 42;
}

TEST(Runtime, Smoke) {
    Runtime runtime(2);
    EXPECT_EQ(block_on(runtime, answer()), 42);
}

} // namespace
