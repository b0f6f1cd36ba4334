// The resampler beside speex (quality 5) and soxr (HQ) on the same audio in the same run,
// so their ratio is measured on this machine and load, not remembered.

#include "parlox/audio/resampler.hpp"

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

// One second of speech-like audio (two tones), interleaved over `channels`.
Samples one_second(std::uint32_t rate, std::uint16_t channels) {
    // Frames times channels, so stereo at 48000 Hz holds 96000 samples.
    Samples samples(static_cast<std::size_t>(rate) * channels);
    for (std::size_t i = 0; i < rate; ++i) {
        double t = static_cast<double>(i) / rate;
        // The amplitudes add up to at most 11000, well inside the 16-bit range, so the cast cannot
        // overflow.
        auto value =
            static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                      3000.0 * std::sin(2.0 * std::numbers::pi * 1870.0 * t));
        for (std::size_t channel = 0; channel < channels; ++channel)
            samples[i * channels + channel] = value;
    }
    return samples;
}

// Adapter for the template below, which needs the same three things from each library: a
// constructor taking both rates and the channel count, ok(), and process() on one interleaved
// block.
class Ours {
public:
    // A failed create() stays in the Result. process() dereferences it unchecked, so ok() has to
    // be asked first.
    Ours(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
        : m_resampler(parlox::SincResampler::create(in_rate, out_rate, channels)) {}
    bool ok() const { return m_resampler.has_value(); }
    void process(std::span<const std::int16_t> block) {
        auto output = m_resampler->process(block);
        benchmark::DoNotOptimize(output.data());
    }

private:
    parlox::Result<parlox::SincResampler> m_resampler;
};

class Speex {
public:
    // Room for a whole second of output, far more than a block yields: 48000 to 16000 Hz stereo
    // gives 32000 samples, while 10 ms needs about 320.
    Speex(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
        : m_channels(channels), m_output(static_cast<std::size_t>(out_rate) * channels) {
        int error = 0;
        // A failed init returns null, which ok() reports; the error code itself is not used.
        m_state.reset(speex_resampler_init(channels, in_rate, out_rate, 5, &error));
    }
    bool ok() const { return m_state != nullptr; }
    void process(std::span<const std::int16_t> block) {
        // Speex counts samples per channel, not in total: a 960-sample stereo block is 480 frames.
        auto in_frames = static_cast<spx_uint32_t>(block.size() / m_channels);
        auto out_frames = static_cast<spx_uint32_t>(m_output.size() / m_channels);
        // Both counts are in-out: available input and room on entry, consumed and written on
        // return. They are therefore set afresh for each call, and each call writes from the start
        // of the buffer.
        speex_resampler_process_interleaved_int(m_state.get(), block.data(), &in_frames,
                                                m_output.data(), &out_frames);
        benchmark::DoNotOptimize(m_output.data());
    }

private:
    // unique_ptr skips the deleter for null, so a failed init needs no special case.
    struct Destroy {
        void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
    };
    std::unique_ptr<SpeexResamplerState, Destroy> m_state;
    std::uint16_t m_channels;
    Samples m_output;
};

class Soxr {
public:
    Soxr(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
        : m_channels(channels), m_output(static_cast<std::size_t>(out_rate) * channels) {
        // Interleaved 16-bit on both sides, matching the blocks passed in and the buffer type.
        auto io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        auto quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread keeps soxr's work on the benchmark's own thread, whose CPU time the rate is
        // computed from.
        auto runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        m_state.reset(soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime));
    }
    bool ok() const { return m_state != nullptr; }
    void process(std::span<const std::int16_t> block) {
        std::size_t done_in = 0;
        std::size_t done_out = 0;
        // Lengths are per channel here too, hence the divisions by m_channels.
        soxr_process(m_state.get(), block.data(), block.size() / m_channels, &done_in,
                     m_output.data(), m_output.size() / m_channels, &done_out);
        benchmark::DoNotOptimize(m_output.data());
    }

private:
    struct Destroy {
        void operator()(soxr_t state) const { soxr_delete(state); }
    };
    // soxr_t is itself a pointer type, while unique_ptr wants the type pointed to.
    std::unique_ptr<std::remove_pointer_t<soxr_t>, Destroy> m_state;
    std::uint16_t m_channels;
    Samples m_output;
};

// Streams one second per iteration in 10 ms blocks, the way the capture and output paths
// feed a resampler, and reports audio seconds per CPU second.
template <typename Resampler> void resample(benchmark::State& state) {
    auto in_rate = static_cast<std::uint32_t>(state.range(0));
    auto out_rate = static_cast<std::uint32_t>(state.range(1));
    auto channels = static_cast<std::uint16_t>(state.range(2));
    // Made once, before the timed loop: set-up cost is left out, and the filter state carries on
    // from one iteration to the next as in a long stream.
    Resampler resampler(in_rate, out_rate, channels);
    if (!resampler.ok()) {
        state.SkipWithError("cannot create the resampler");
        return;
    }
    auto second = one_second(in_rate, channels);
    // Dividing first keeps whole frames: 44100 / 100 * 2 is 882 samples, or 441 stereo frames.
    std::size_t block = in_rate / 100 * channels;
    for (auto _ : state) {
        // Takes full blocks only; at the rates listed below that is exactly 100 per iteration.
        for (std::size_t at = 0; at + block <= second.size(); at += block)
            resampler.process(std::span(second).subspan(at, block));
    }
    // An iteration is one second of audio, so iterations per CPU second is the speed: 2 ms of CPU
    // each would show as 500.
    state.counters["times_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(in_rate) + " -> " + std::to_string(out_rate) + " Hz, " +
                   (channels == 1 ? "mono" : std::to_string(channels) + " channels"));
}

// Arguments are input rate, output rate and channels, in the order resample() reads them. They
// cover a plain 3:1 reduction, the uneven 441:160, and raising the rate.
void cases(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({48000, 16000, 1})
        ->Args({48000, 16000, 2})
        ->Args({44100, 16000, 1})
        ->Args({44100, 16000, 2})
        ->Args({24000, 48000, 1})
        ->Args({24000, 44100, 1})
        ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(resample<Ours>)->Name("parlox")->Apply(cases);
BENCHMARK(resample<Speex>)->Name("speex_q5")->Apply(cases);
BENCHMARK(resample<Soxr>)->Name("soxr_hq")->Apply(cases);

} // namespace

BENCHMARK_MAIN();
