// What a live session costs the machine per second of audio: the capture path (runner,
// the real FunASR client, the simulated service on 127.0.0.1) fed in real time, as a
// microphone feeds it, against the same audio fed as fast as it goes. Blocks that come
// one at a time wake the process for each; the gap between the two figures is what those
// wake-ups cost.

#include "parlox/fakes/scripted_source.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/stt/fun_asr.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace parlox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t audio_ms = 4000;
constexpr std::uint32_t rate = 16000;

// Hands out each block once the audio before it has played out (10 ms blocks).
class RealTimeSource final : public AudioSource {
public:
    explicit RealTimeSource(std::unique_ptr<AudioSource> inner) : m_inner(std::move(inner)) {}
    std::uint32_t sample_rate() const override { return m_inner->sample_rate(); }
    std::uint16_t channels() const override { return m_inner->channels(); }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        const auto now = Clock::now();
        if (!m_started)
            m_started = now;
        const auto due = *m_started + std::chrono::microseconds(m_frames * 1'000'000 / rate);
        if (due > now)
            co_await sleep_for(due - now);
        auto block = co_await m_inner->next_block();
        if (block)
            m_frames += block->size() / 2;
        co_return block;
    }
    Task<void> close() override { return m_inner->close(); }

private:
    std::unique_ptr<AudioSource> m_inner;
    std::optional<Clock::time_point> m_started;
    std::uint64_t m_frames = 0;
};

// state.range(0): 1 in real time, 0 as fast as it goes.
void BM_CaptureCpuPerAudioSecond(benchmark::State& state) {
    const bool real_time = state.range(0) != 0;
    mockcloud::FunAsrSimulator service({{"大家好，欢迎来到直播间。", audio_ms}});
    Runtime runtime;
    double cpu_seconds = 0;
    for (auto _ : state) {
        stt::FunAsrOptions options;
        options.endpoint.base_url = service.base_url();
        std::unique_ptr<AudioSource> source = std::make_unique<ScriptedSource>(
            ScriptedSource(rate, 1, {audio_ms}).with_block_frames(rate / 100));
        if (real_time)
            source = std::make_unique<RealTimeSource>(std::move(source));
        SessionInput input{
            std::move(source),
            std::make_unique<stt::FunAsrSession>("sk-bench", stt::SttConfig::recognition_only("zh"),
                                                 Glossary{}, options),
            nullptr};
        const auto began = std::clock();
        auto status = block_on(runtime, SessionRunner::run_conversation(
                                            SessionConfig{}, std::move(input), std::nullopt,
                                            std::make_shared<CollectingObserver>(), {}));
        cpu_seconds += static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
        if (!status) {
            state.SkipWithError(status.error().c_str());
            return;
        }
    }
    const double audio_seconds =
        static_cast<double>(state.iterations()) * static_cast<double>(audio_ms) / 1000.0;
    // The process's CPU: the program's threads and the simulated service's.
    state.counters["cpu_ms_per_audio_s"] = cpu_seconds * 1000.0 / audio_seconds;
}
BENCHMARK(BM_CaptureCpuPerAudioSecond)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace parlox

BENCHMARK_MAIN();
