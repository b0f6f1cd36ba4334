#include "parlox/audio/resampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Streams one second of mono speech-like audio per iteration in 10 ms blocks, the way the
// capture and output paths feed the resampler, and reports audio seconds per CPU second.
void resample_stream(benchmark::State& state) {
    auto in_rate = static_cast<std::uint32_t>(state.range(0));
    auto out_rate = static_cast<std::uint32_t>(state.range(1));
    auto resampler = parlox::SincResampler::create(in_rate, out_rate, 1);
    if (!resampler) {
        state.SkipWithError(resampler.error().c_str());
        return;
    }

    std::vector<std::int16_t> second(in_rate);
    for (std::size_t i = 0; i < second.size(); ++i) {
        double t = static_cast<double>(i) / in_rate;
        second[i] =
            static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                      3000.0 * std::sin(2.0 * std::numbers::pi * 1870.0 * t));
    }
    std::size_t block = in_rate / 100;

    for (auto _ : state) {
        for (std::size_t at = 0; at + block <= second.size(); at += block) {
            auto output = resampler->process(std::span(second).subspan(at, block));
            benchmark::DoNotOptimize(output.data());
        }
    }
    state.counters["times_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(in_rate) + " -> " + std::to_string(out_rate) + " Hz mono");
}

BENCHMARK(resample_stream)
    ->Args({48000, 16000})
    ->Args({44100, 16000})
    ->Args({24000, 48000})
    ->Args({24000, 44100})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
