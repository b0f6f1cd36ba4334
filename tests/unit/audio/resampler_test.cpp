#include "parlox/audio/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace parlox {
namespace {

using Samples = std::vector<std::int16_t>;

SincResampler make(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels = 1) {
    auto resampler = SincResampler::create(in_rate, out_rate, channels);
    EXPECT_TRUE(resampler.has_value());
    return std::move(*resampler);
}

Samples noise(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> level(-20000, 20000);
    Samples samples(count);
    for (auto& sample : samples)
        sample = static_cast<std::int16_t>(level(engine));
    return samples;
}

Samples sine(double frequency, std::uint32_t rate, std::size_t count, double amplitude) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                             static_cast<double>(i) / rate)));
    return samples;
}

void append(Samples& to, Samples const& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Feeds the input in blocks of the given sizes (cycling), then flushes.
Samples run_in_blocks(SincResampler& resampler, Samples const& input,
                      std::vector<std::size_t> const& sizes) {
    Samples output;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        std::size_t size = std::min(sizes[i % sizes.size()], input.size() - at);
        append(output, resampler.process(std::span(input).subspan(at, size)));
        at += size;
    }
    append(output, resampler.flush());
    return output;
}

// The downsampling channel step written out naively, one weight per tap and output, as
// the oracle for the resampler's reuse of recurring weights.
Samples reference_downsample(Samples const& input, double ratio) {
    constexpr double pi = std::numbers::pi;
    auto held_before = static_cast<std::int64_t>(std::ceil(16.0 * ratio)) + 2;
    std::vector<double> history(static_cast<std::size_t>(held_before), 0.0);
    history.insert(history.end(), input.begin(), input.end());
    history.insert(history.end(), static_cast<std::size_t>(held_before), 0.0);
    std::int64_t base = -held_before;
    double last = static_cast<double>(static_cast<std::int64_t>(history.size()) + base - 1);
    double lookahead = 16.0 * ratio;
    Samples output;
    for (double pos = 0.0; pos + lookahead <= last; pos += ratio) {
        auto centre = static_cast<std::int64_t>(std::floor(pos));
        double accumulator = 0.0;
        double weight_sum = 0.0;
        for (std::int64_t l = centre - 18; l <= centre + 18; ++l) {
            double u = (static_cast<double>(l) - pos) / ratio;
            if (std::abs(u) >= 16.0)
                continue;
            double s = std::abs(u) < 1e-12 ? 1.0 : std::sin(pi * u) / (pi * u);
            double a = (u + 16.0) * 0.03125 * 2.0 * pi;
            double w = s * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
            std::int64_t index = l - base;
            if (w == 0.0 || index < 0 || index >= static_cast<std::int64_t>(history.size()))
                continue;
            weight_sum += w;
            accumulator += w * history[static_cast<std::size_t>(index)];
        }
        double value = std::abs(weight_sum) > 1e-9 ? accumulator / weight_sum : 0.0;
        output.push_back(
            static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0)));
    }
    return output;
}

TEST(SincResampler, RefusesZeroRatesAndChannels) {
    struct Case {
        std::uint32_t in_rate;
        std::uint32_t out_rate;
        std::uint16_t channels;
        char const* error;
    };
    Case const cases[] = {
        {0, 16000, 1, "采样率必须为正"},
        {48000, 0, 1, "采样率必须为正"},
        {0, 16000, 0, "采样率必须为正"},
        {48000, 16000, 0, "声道数必须为正"},
    };
    for (auto const& c : cases) {
        auto resampler = SincResampler::create(c.in_rate, c.out_rate, c.channels);
        ASSERT_FALSE(resampler);
        EXPECT_EQ(resampler.error(), c.error);
    }
    auto resampler = make(44100, 16000, 2);
    EXPECT_EQ(resampler.in_rate(), 44100u);
    EXPECT_EQ(resampler.out_rate(), 16000u);
    EXPECT_EQ(resampler.channels(), 2u);
}

TEST(SincResampler, EqualRatesPassThrough) {
    auto resampler = make(16000, 16000);
    Samples const odd = {1, -2, 3, 32767, -32768};
    EXPECT_EQ(resampler.process(odd), odd);
    EXPECT_EQ(resampler.process(Samples{}), Samples{});
    EXPECT_TRUE(resampler.flush().empty());
}

TEST(SincResampler, ConstantInputRampsInAndOut) {
    auto resampler = make(48000, 16000);
    Samples const block(480, 1000);

    auto first = resampler.process(block);
    ASSERT_EQ(first.size(), 144u);
    EXPECT_EQ(Samples(first.begin(), first.begin() + 6),
              (Samples{670, 1089, 967, 1035, 991, 1021}));
    EXPECT_TRUE(std::all_of(first.begin() + 6, first.end(), [](auto v) { return v == 1000; }));

    auto second = resampler.process(block);
    ASSERT_EQ(second.size(), 160u);
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](auto v) { return v == 1000; }));

    Samples tail(11, 1000);
    append(tail, {1021, 991, 1035, 967, 1089, 330});
    EXPECT_EQ(resampler.flush(), tail);
    EXPECT_TRUE(resampler.flush().empty());
}

TEST(SincResampler, FlushWithoutNewFramesReturnsNothing) {
    auto fresh = make(48000, 16000);
    EXPECT_TRUE(fresh.flush().empty());

    // Less than one stereo frame does not arm the flush.
    auto stereo = make(48000, 16000, 2);
    EXPECT_TRUE(stereo.process(Samples{5}).empty());
    EXPECT_TRUE(stereo.flush().empty());
}

TEST(SincResampler, DownsamplingMatchesTheDirectComputation) {
    struct Case {
        std::uint32_t in_rate;
        std::uint32_t out_rate;
    };
    Case const cases[] = {{48000, 16000}, {44100, 16000}, {48000, 44100},
                          {96000, 16000}, {22050, 16000}, {16001, 16000}};
    for (auto const& c : cases) {
        auto input = noise(4410, c.in_rate);
        auto resampler = make(c.in_rate, c.out_rate);
        double ratio = static_cast<double>(c.in_rate) / c.out_rate;
        EXPECT_EQ(run_in_blocks(resampler, input, {441}), reference_downsample(input, ratio))
            << c.in_rate << " -> " << c.out_rate;
    }
}

TEST(SincResampler, OutputDoesNotDependOnBlockSizes) {
    struct Case {
        std::uint32_t in_rate;
        std::uint32_t out_rate;
    };
    Case const cases[] = {{48000, 16000}, {44100, 16000}, {24000, 48000},
                          {24000, 44100}, {16000, 48000}, {8000, 16000}};
    for (auto const& c : cases) {
        auto input = noise(3000, 7);
        auto whole = make(c.in_rate, c.out_rate);
        auto pieces = make(c.in_rate, c.out_rate);
        EXPECT_EQ(run_in_blocks(whole, input, {input.size()}),
                  run_in_blocks(pieces, input, {1, 7, 160, 2, 441, 0}))
            << c.in_rate << " -> " << c.out_rate;
    }
}

TEST(SincResampler, StereoUsesWholeFramesAndKeepsChannelsApart) {
    auto resampler = make(48000, 16000, 2);
    Samples input;
    for (int i = 0; i < 480; ++i)
        append(input, {1000, -1000});
    input.push_back(12345); // half a frame: ignored
    auto output = resampler.process(input);
    append(output, resampler.flush());

    ASSERT_EQ(output.size(), 2 * 161u);
    for (std::size_t frame = 0; frame < output.size() / 2; ++frame)
        EXPECT_EQ(output[2 * frame], -output[2 * frame + 1]) << frame;
    EXPECT_EQ(output[0], 670);
}

TEST(SincResampler, OvershootIsClampedNotWrapped) {
    // A full-scale square wave rings past full scale right after each edge.
    Samples input;
    for (int period = 0; period < 20; ++period) {
        append(input, Samples(48, 32767));
        append(input, Samples(48, -32768));
    }
    auto resampler = make(48000, 16000);
    auto output = run_in_blocks(resampler, input, {480});

    EXPECT_EQ(*std::max_element(output.begin(), output.end()), 32767);
    EXPECT_EQ(*std::min_element(output.begin(), output.end()), -32768);
    // Away from the edges every output keeps the sign of its half period.
    for (std::size_t k = 20; k + 20 < input.size() / 3; ++k) {
        std::size_t phase = (3 * k) % 96;
        if (phase >= 6 && phase <= 42) {
            EXPECT_GT(output[k], 0) << k;
        } else if (phase >= 54 && phase <= 90) {
            EXPECT_LT(output[k], 0) << k;
        }
    }
}

TEST(SincResampler, InputAfterFlushContinuesTheTimeline) {
    auto resampler = make(48000, 16000);
    Samples const block(480, 1000);
    EXPECT_EQ(resampler.process(block).size(), 144u);
    EXPECT_EQ(resampler.flush().size(), 17u);

    // A restarted resampler would give 144 samples starting at 670; this one picks up in
    // the silence that the flush appended.
    auto after = resampler.process(block);
    ASSERT_EQ(after.size(), 160u);
    EXPECT_LT(std::abs(after[0]), 100);
    EXPECT_EQ(after.back(), 1000);
}

TEST(SincResampler, UpsampledSpeechIsAContinuousSine) {
    struct Case {
        std::uint32_t out_rate;
    };
    Case const cases[] = {{48000}, {44100}, {32000}};
    constexpr std::uint32_t in_rate = 24000;
    constexpr double frequency = 440.0;
    constexpr double amplitude = 12000.0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out_rate);
        auto resampler = make(in_rate, c.out_rate);
        auto output = run_in_blocks(resampler, sine(frequency, in_rate, 24000, amplitude), {480});
        ASSERT_GE(output.size(), static_cast<std::size_t>(c.out_rate));

        // Output k sits at time k / out_rate; compare with the ideal sine there, leaving
        // out the ramps at both ends.
        auto expected = sine(frequency, c.out_rate, c.out_rate, amplitude);
        int worst = 0;
        for (std::size_t k = 200; k + 200 < c.out_rate; ++k)
            worst = std::max(worst, std::abs(output[k] - expected[k]));
        EXPECT_LE(worst, 3);

        // 440 cycles in the second: 880 sign changes, none lost to zeroed samples.
        int crossings = 0;
        for (std::size_t k = 1; k < c.out_rate; ++k)
            crossings += (output[k - 1] < 0) != (output[k] < 0);
        EXPECT_NEAR(crossings, 880, 2);
        double sum = 0.0;
        for (std::size_t k = 0; k < c.out_rate; ++k)
            sum += static_cast<double>(output[k]) * output[k];
        EXPECT_NEAR(std::sqrt(sum / c.out_rate), amplitude / std::sqrt(2.0), 20.0);
    }
}

} // namespace
} // namespace parlox
