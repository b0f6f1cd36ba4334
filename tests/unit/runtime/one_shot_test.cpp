/*
 * Exercises a signal that can be set once, with or without a value, and is awaited by coroutines
 * and blocked on by plain threads. Tasks and threads get copies that share one state, so a set
 * through any copy wakes those waiting on the others. Later sets are refused, and a late waiter
 * still gets the first value.
 */
#include "support.hpp"

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace parlox {
namespace {

TEST(OneShot, ValueSetOnAThreadReachesEveryTaskAndThread) {
    Runtime runtime(2);
    OneShot<std::string> report;
    auto read = [](OneShot<std::string> signal) -> Task<std::string> {
        co_return co_await signal.wait();
    };
    std::vector<TaskHandle<std::string>> readers;
    for (int index = 0; index < 3; ++index)
        readers.push_back(spawn(runtime, read(report)));
    std::string seen_by_thread;
    // This thread may start waiting before or after the set, and both orders must deliver the
    // value. Its result is read only after the join.
    std::thread waiter([&] { seen_by_thread = report.blocking_wait(); });
    std::thread setter([report]() mutable { report.set("started"); });
    setter.join();
    waiter.join();
    EXPECT_EQ(seen_by_thread, "started");
    for (auto& reader : readers) {
        ASSERT_TRUE(test::ends_within(reader));
        EXPECT_EQ(reader.take_result(), "started");
    }
    EXPECT_FALSE(report.set("again"));
    EXPECT_EQ(block_on(runtime, read(report)), "started");
}

TEST(OneShot, PlainSignalFiresOnce) {
    Runtime runtime(2);
    OneShot<> ended;
    EXPECT_FALSE(ended.is_set());
    auto waiter = spawn(runtime, ended.wait());
    EXPECT_TRUE(ended.set());
    EXPECT_FALSE(ended.set());
    ASSERT_TRUE(test::ends_within(waiter));
    EXPECT_EQ(waiter.outcome(), TaskOutcome::Completed);
    EXPECT_TRUE(ended.is_set());
    // Has to return at once because the signal is already set.
    ended.blocking_wait();
}

} // namespace
} // namespace parlox
