// The run time's waiting primitives under load: a long queue on the mutex, and the cost of
// a limit or a race on the path where the awaited work wins, as every audio block's waits
// do.

#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace parlox {
namespace {

using namespace std::chrono_literals;

Task<void> yield_once() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// Holds the lock across a suspension, as a studio command does.
Task<void> take_turn(AsyncMutex& mutex, std::atomic<int>& asked) {
    asked.fetch_add(1);
    auto guard = co_await mutex.lock();
    co_await yield_once();
}

// `range(0)` tasks queue up behind a held lock; timed from the release until the last one
// has had its turn.
void BM_QueuedLocks(benchmark::State& state) {
    Runtime runtime(2);
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        AsyncMutex mutex;
        auto held = mutex.try_lock();
        std::atomic<int> asked = 0;
        std::vector<TaskHandle<>> waiters;
        for (int index = 0; index < count; ++index)
            waiters.push_back(spawn(runtime, take_turn(mutex, asked)));
        while (asked.load() < count)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(10ms); // the last ones park
        state.ResumeTiming();
        held.reset();
        for (auto& waiter : waiters)
            waiter.wait();
    }
}
BENCHMARK(BM_QueuedLocks)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int rounds = 10'000;

Task<int> ready_value() {
    co_return 1;
}

// A limit that never fires: the awaited work wins, the timer loses.
Task<void> limits_that_pass() {
    int sum = 0;
    for (int round = 0; round < rounds; ++round)
        sum += (co_await with_timeout(1s, ready_value())).value_or(0);
    benchmark::DoNotOptimize(sum);
}

// The same with an item already waiting in a queue.
Task<void> receives_within_limits(BoundedQueue<int> queue) {
    for (int round = 0; round < rounds; ++round) {
        queue.try_send(round);
        auto item = co_await with_timeout(1s, queue.receive());
        benchmark::DoNotOptimize(item);
    }
}

// A race of two tasks whose first wins at once.
Task<void> races_won_at_once() {
    for (int round = 0; round < rounds; ++round) {
        auto winner = co_await race(ready_value(), sleep_for(1h));
        benchmark::DoNotOptimize(winner);
    }
}

void BM_WithTimeoutWorkWins(benchmark::State& state) {
    Runtime runtime(1);
    for (auto _ : state)
        block_on(runtime, limits_that_pass());
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_WithTimeoutWorkWins)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WithTimeoutQueueReceive(benchmark::State& state) {
    Runtime runtime(1);
    BoundedQueue<int> queue(1);
    for (auto _ : state)
        block_on(runtime, receives_within_limits(queue));
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_WithTimeoutQueueReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaceFirstWins(benchmark::State& state) {
    Runtime runtime(1);
    for (auto _ : state)
        block_on(runtime, races_won_at_once());
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_RaceFirstWins)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace parlox

BENCHMARK_MAIN();
