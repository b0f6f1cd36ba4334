// The pipeline's own overhead, with engines that answer at once.

#include "parlox/audio/resampler.hpp"
#include "parlox/audio/samples.hpp"
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/session/runner.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace parlox {
namespace {

using Clock = std::chrono::steady_clock;

// Records when each final leaves the recogniser and when its speech first reaches the sink.
struct Stopwatch {
    // Guards the three fields below, which the recogniser and the sink write while the session
    // runs on the run time's threads.
    std::mutex mutex;
    // Entry i here is paired with entry i of first_writes, which holds as long as each sentence
    // reaches the sink before the next final is taken.
    std::vector<Clock::time_point> finals;
    std::vector<Clock::time_point> first_writes;
    // Set when a final is handed out and cleared by the next write, so the later writes of the
    // same sentence are not recorded.
    bool waiting_for_write = false;
};

// Silence in 10 ms blocks of 48 kHz stereo.
class SilenceSource final : public AudioSource {
public:
    explicit SilenceSource(std::size_t blocks) : m_left(blocks) {}
    std::uint32_t sample_rate() const override { return 48000; }
    std::uint16_t channels() const override { return 2; }
    // Never waits, so the audio passes as fast as the session asks for it, not in real time. At
    // zero the count stays put, and further calls keep answering nothing.
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        if (m_left == 0) {
            co_return std::nullopt;
        }
        --m_left;
        // 480 frames of two channels at two bytes each: 1920 zero bytes.
        co_return std::vector<std::uint8_t>(480 * 2 * 2, 0);
    }
    Task<void> close() override { co_return; }

private:
    std::size_t m_left;
};

// One final sentence every `every` blocks of audio.
class MetronomeStt final : public stt::SttSession {
public:
    // `every` is used as a divisor and must not be zero.
    MetronomeStt(std::shared_ptr<Stopwatch> watch, std::size_t every)
        : m_watch(std::move(watch)), m_every(every) {}
    std::string_view id() const override { return "metronome"; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> send_audio(std::span<const std::int16_t>) override {
        // Counts calls, whatever their length. Incrementing first makes the first final due on
        // call 20, not call 1, when `every` is 20.
        if (++m_blocks % m_every == 0) {
            m_ready.push_back(stt::SttEvent{stt::SttEvent::Final{"你好世界", std::nullopt}});
        }
        co_return Status{};
    }
    Task<std::optional<stt::SttEvent>> next_event() override {
        // An empty queue is answered at once with nothing instead of waiting for a final.
        if (m_ready.empty()) {
            co_return std::nullopt;
        }
        auto event = std::move(m_ready.front());
        m_ready.pop_front();
        // The clock is read at hand-over, not when the final was queued, so time spent in m_ready
        // is not counted. No co_await follows, so the coroutine cannot suspend while holding the
        // lock.
        std::lock_guard lock(m_watch->mutex);
        m_watch->finals.push_back(Clock::now());
        m_watch->waiting_for_write = true;
        co_return event;
    }
    Task<Status> finish() override { co_return Status{}; }

private:
    std::shared_ptr<Stopwatch> m_watch;
    std::size_t m_every;
    std::size_t m_blocks = 0;
    std::deque<stt::SttEvent> m_ready;
};

class StopwatchSink final : public AudioSink {
public:
    explicit StopwatchSink(std::shared_ptr<Stopwatch> watch) : m_watch(std::move(watch)) {}
    std::uint32_t sample_rate() const override { return 48000; }
    // Drops the samples; only the moment of the first write after a final matters.
    Task<Status> write(std::span<const std::int16_t>) override {
        std::lock_guard lock(m_watch->mutex);
        if (m_watch->waiting_for_write) {
            m_watch->first_writes.push_back(Clock::now());
            m_watch->waiting_for_write = false;
        }
        co_return Status{};
    }
    Task<Status> close() override { co_return Status{}; }

private:
    std::shared_ptr<Stopwatch> m_watch;
};

// Nearest-rank percentile on its own sorted copy. With 900 values, p50 is rank 450 (index 449) and
// p99 is rank 891 (index 890). The clamp lifts rank 0 to 1; at least one value is required.
double percentile_us(std::vector<double> values, double percent) {
    std::ranges::sort(values);
    auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void BM_FinalToFirstSample(benchmark::State& state) {
    constexpr std::size_t sentences = 300;
    // 20 blocks of 10 ms make a sentence every 200 ms of audio, so 300 sentences take 6000 blocks,
    // or one minute.
    constexpr std::size_t blocks_per_sentence = 20;
    Runtime runtime(2);
    std::vector<double> latencies;
    for (auto _ : state) {
        // New for each iteration, so the indices of both lists start together at zero. It is
        // shared because the recogniser and the sink are moved into the session while the lists
        // are still needed here.
        auto watch = std::make_shared<Stopwatch>();
        SessionInput input{std::make_unique<SilenceSource>(sentences * blocks_per_sentence),
                           std::make_unique<MetronomeStt>(watch, blocks_per_sentence),
                           std::make_shared<FakeMtProvider>()};
        Playback playback{std::make_unique<FakeTts>(24000), std::make_unique<StopwatchSink>(watch)};
        // Blocks this thread until the conversation has ended. The lists are read afterwards
        // without the mutex, which relies on nothing writing to them any more.
        auto status =
            block_on(runtime, SessionRunner::run_conversation(
                                  SessionConfig{.engine_mode = EngineMode::Decoupled},
                                  std::move(input), std::move(playback),
                                  std::make_shared<CollectingObserver>(), SessionHandle{}));
        if (!status) {
            state.SkipWithError(status.error().c_str());
            return;
        }
        // The shorter list sets the bound, so a final without a write is left out instead of read
        // past the end.
        for (std::size_t i = 0; i < std::min(watch->finals.size(), watch->first_writes.size());
             ++i) {
            latencies.push_back(
                std::chrono::duration<double, std::micro>(watch->first_writes[i] - watch->finals[i])
                    .count());
        }
    }
    // Three iterations of 300 sentences give 900 when each final was matched; a lower figure shows
    // that some were not. The reported time is that of a whole session, and the latencies are only
    // in these counters.
    state.counters["sentences"] = static_cast<double>(latencies.size());
    state.counters["p50_us"] = percentile_us(latencies, 50);
    state.counters["p99_us"] = percentile_us(latencies, 99);
}
BENCHMARK(BM_FinalToFirstSample)->Iterations(3)->Unit(benchmark::kMillisecond);

// The capture task's work on one 10 ms block of 48 kHz stereo: decode, down-mix,
// resample to 16 kHz and measure the level.
void BM_CaptureBlock(benchmark::State& state) {
    std::vector<std::int16_t> stereo(480 * 2);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        // i / 2 is an integer division, so both samples of a frame get the same value; 0.0576
        // radians per frame is about 440 Hz at 48 kHz.
        stereo[i] =
            static_cast<std::int16_t>(3000.0 * std::sin(static_cast<double>(i / 2) * 0.0576));
    }
    const auto block = pcm_to_bytes(stereo);
    // Kept across iterations, so its creation is not timed and the blocks follow one another as in
    // a stream.
    auto resampler = SincResampler::create(48000, 16000, 1);
    for (auto _ : state) {
        auto samples = bytes_to_pcm(block);
        auto mono = to_mono(samples, 2);
        auto resampled = resampler->process(mono);
        // The level depends on each step before it, so keeping this one value keeps the whole
        // chain from being optimised away.
        benchmark::DoNotOptimize(rms(resampled));
    }
}
BENCHMARK(BM_CaptureBlock)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace parlox

BENCHMARK_MAIN();
