/*
 * Tests the streaming sample-rate converter, from exact output values to measured audio quality.
 * Most tests build a resampler with make, feed it generated noise, tones or constants through
 * run_in_blocks, and examine the joined output. Downsampling is compared sample by sample with a
 * direct computation, while upsampling is compared with ideal sines and measured through single
 * DFT bins. A resampler keeps its history and position between calls, so comparisons of separate
 * runs use separate instances, and flush has to follow the last block to bring out the tail.
 */
#include "parlox/audio/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

// The fixed seed makes each call with the same arguments return the same samples, so two runs can
// be compared exactly.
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
        // The last block is cut to what remains. With sizes 1, 7, 160, 2, 441, 0 and 3000 samples,
        // four full cycles use 2444 and the final block shrinks from 441 to 386. A zero entry
        // feeds an empty block; the list needs at least one nonzero size, or the loop would not
        // advance.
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
    // Silence padded on both sides, 50 samples each at ratio 3. The front part gives the first
    // outputs something to reach back into; the rear part plays the role of the flush.
    auto held_before = static_cast<std::int64_t>(std::ceil(16.0 * ratio)) + 2;
    std::vector<double> history(static_cast<std::size_t>(held_before), 0.0);
    history.insert(history.end(), input.begin(), input.end());
    history.insert(history.end(), static_cast<std::size_t>(held_before), 0.0);
    // Positions count from the first real input, so history index 0 stands for position
    // -held_before and index = l - base converts back.
    std::int64_t base = -held_before;
    double last = static_cast<double>(static_cast<std::int64_t>(history.size()) + base - 1);
    double lookahead = 16.0 * ratio;
    Samples output;
    // An output exists once 16 * ratio inputs lie ahead of it. For 480 inputs at ratio 3, last is
    // 529 and pos may reach 481, which gives outputs at 0, 3, ... 480: 161 in total.
    for (double pos = 0.0; pos + lookahead <= last; pos += ratio) {
        auto centre = static_cast<std::int64_t>(std::floor(pos));
        double accumulator = 0.0;
        double weight_sum = 0.0;
        // Visits 37 inputs around the centre. At ratio 3 that ends at u = 6, so the cut at 16
        // below takes effect only for ratios near 1, such as 48000 to 44100.
        for (std::int64_t l = centre - 18; l <= centre + 18; ++l) {
            double u = (static_cast<double>(l) - pos) / ratio;
            if (std::abs(u) >= 16.0)
                continue;
            // sin(x)/x is 0/0 at the centre tap, where its limit is 1.
            double s = std::abs(u) < 1e-12 ? 1.0 : std::sin(pi * u) / (pi * u);
            // Maps u from -16..16 onto 0..2 pi for the Blackman window, which is 1 at u = 0 and
            // falls to zero at both ends.
            double a = (u + 16.0) * 0.03125 * 2.0 * pi;
            double w = s * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
            std::int64_t index = l - base;
            if (w == 0.0 || index < 0 || index >= static_cast<std::int64_t>(history.size()))
                continue;
            // Padded zeros add their weight here but nothing to the accumulator, which is what
            // makes the output ramp at both ends. Positions outside the history add to neither.
            weight_sum += w;
            accumulator += w * history[static_cast<std::size_t>(index)];
        }
        // Dividing by the weights actually used keeps the gain at 1 for a constant input; the
        // threshold avoids dividing by a sum close to zero.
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
    // The third case has a bad rate and a bad channel count, and fixes that the rate error is the
    // one reported.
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

// With equal rates there is no filter ramp and no tail: samples come out unchanged, extremes
// included, and the flush has nothing to add.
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
    // Output k sits at input 3k and needs 48 inputs ahead. With input 479 the newest, positions up
    // to 431 are ready, so the last output is k = 143.
    ASSERT_EQ(first.size(), 144u);
    // The kernel reaches 18 inputs back, so outputs 0 to 5 still cover the silence before the
    // stream. Output 6 sits at input 18 and sees nothing but 1000s.
    EXPECT_EQ(Samples(first.begin(), first.begin() + 6),
              (Samples{670, 1089, 967, 1035, 991, 1021}));
    EXPECT_TRUE(std::all_of(first.begin() + 6, first.end(), [](auto v) { return v == 1000; }));

    auto second = resampler.process(block);
    // The lookahead is already held, so from here 480 inputs give exactly a third as many outputs.
    ASSERT_EQ(second.size(), 160u);
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](auto v) { return v == 1000; }));

    // The flush releases the 17 outputs held back for lookahead: 11 at full level, then the
    // ramp-in mirrored. The last sits just past the input, and its 330 is the 1000 - 670 missing
    // from the very first output.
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
    // The ratios differ in how often weights recur: 48000 to 16000 has the same fractional
    // position at each output, 44100 to 16000 repeats after 160 outputs, and 16001 to 16000 would
    // need 16000 outputs, more than this test produces.
    Case const cases[] = {{48000, 16000}, {44100, 16000}, {48000, 44100},
                          {96000, 16000}, {22050, 16000}, {16001, 16000}};
    for (auto const& c : cases) {
        double ratio = static_cast<double>(c.in_rate) / c.out_rate;
        // Mono, and interleaved channels that each must come out as if resampled alone.
        for (std::uint16_t channels = 1; channels <= 3; ++channels) {
            SCOPED_TRACE(testing::Message()
                         << c.in_rate << " -> " << c.out_rate << ", " << channels << " channels");
            std::vector<Samples> alone;
            Samples interleaved(4410 * channels);
            for (std::uint16_t channel = 0; channel < channels; ++channel) {
                // A different seed per channel gives each its own signal, so mixed-up or leaking
                // channels cannot match.
                alone.push_back(noise(4410, c.in_rate + channel));
                for (std::size_t i = 0; i < 4410; ++i)
                    interleaved[i * channels + channel] = alone.back()[i];
            }
            auto resampler = make(c.in_rate, c.out_rate, channels);
            // Each block holds 441 whole frames whatever the channel count, so the input arrives
            // in ten blocks.
            auto output = run_in_blocks(resampler, interleaved, {441u * channels});
            for (std::uint16_t channel = 0; channel < channels; ++channel) {
                auto expected = reference_downsample(alone[channel], ratio);
                ASSERT_EQ(output.size(), expected.size() * channels);
                Samples got;
                for (std::size_t i = channel; i < output.size(); i += channels)
                    got.push_back(output[i]);
                EXPECT_EQ(got, expected) << "channel " << channel;
            }
        }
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
        // The uneven pattern includes single samples and empty blocks. Together with the
        // upsampling rates it checks that buffering never shifts or loses an output at a block
        // border.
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
    // The inputs are exact negatives and rounding is symmetric around zero, so any leakage between
    // the channels would break the equality.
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
    // Without the clamp, an overshoot to 33000 would wrap to -32536 and flip the sign in the
    // middle of a half period.
    auto output = run_in_blocks(resampler, input, {480});

    EXPECT_EQ(*std::max_element(output.begin(), output.end()), 32767);
    EXPECT_EQ(*std::min_element(output.begin(), output.end()), -32768);
    // Away from the edges every output keeps the sign of its half period.
    for (std::size_t k = 20; k + 20 < input.size() / 3; ++k) {
        // Output k sits at input 3k and a period is 96 inputs, positive for the first 48. The
        // checked ranges stay clear of the edges, where the sign may change.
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
    // After 161 outputs the next one sits at input 483, just past the end of the first block. The
    // kernel still touches that block's last samples, so the value is small but need not be zero.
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
        // Three steps of 16-bit error are allowed, which covers rounding in the generated input,
        // the output and the expected sine.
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
        // A sine of amplitude 12000 has an RMS of about 8485. Gaps or a wrong gain would move it
        // even if the sign changes still came out right.
        EXPECT_NEAR(std::sqrt(sum / c.out_rate), amplitude / std::sqrt(2.0), 20.0);
    }
}

// Upsampling quality, measured on generated tones. Every tone and rate is a multiple of
// 4 Hz, so a quarter of a second of output holds whole cycles of the tone and of its
// images, and one DFT bin gives each one's amplitude without leakage from the others.
struct Upsampled {
    Samples output;
    std::size_t start; // first output measured, past the ramp-in
    std::uint32_t rate;

    std::size_t length() const { return rate / 4; }

    // Correlates the measured stretch with a complex tone. A real sine splits evenly between the
    // positive and the negative frequency, hence the factor 2. The frequency has to be a multiple
    // of 4 Hz to fit whole cycles.
    double amplitude(double frequency) const {
        std::complex<double> sum;
        for (std::size_t n = 0; n < length(); ++n)
            sum += static_cast<double>(output[start + n]) *
                   std::polar(1.0,
                              -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        return 2.0 * std::abs(sum) / static_cast<double>(length());
    }

    // Mean square of the same stretch that amplitude measures, so the two can be subtracted; a
    // pure sine of amplitude A gives A * A / 2.
    double power() const {
        double sum = 0.0;
        for (std::size_t n = 0; n < length(); ++n)
            sum += static_cast<double>(output[start + n]) * output[start + n];
        return sum / static_cast<double>(length());
    }
};

constexpr double tone_amplitude = 29000.0;

Upsampled upsample_tone(std::uint32_t in_rate, std::uint32_t out_rate, double frequency) {
    auto resampler = make(in_rate, out_rate);
    // The input lasts 0.35 s. Measuring starts at 0.05 s and takes 0.25 s, which leaves 0.05 s
    // before the ramp-out.
    auto input = sine(frequency, in_rate, in_rate / 4 + in_rate / 10, tone_amplitude);
    return {run_in_blocks(resampler, input, {in_rate / 50}), out_rate / 20, out_rate};
}

// The multiple of 4 Hz nearest to a share of the rate.
double tone_at(double share, std::uint32_t rate) {
    return 4.0 * std::round(share * rate / 4.0);
}

// For amplitude ratios: a half gives about -6 dB. Power ratios take a factor of 10, as in the
// noise test below.
double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct RatePair {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
};
RatePair const upsampling_pairs[] = {{24000, 48000}, {24000, 44100}, {16000, 48000}};

TEST(SincResamplerQuality, UpsamplingKeepsImagesNinetyDecibelsDown) {
    for (auto const& pair : upsampling_pairs) {
        // Tones up to 0.45 of the input rate; the last one images right above the input's
        // Nyquist frequency, where the kernel has the least room.
        for (double share : {0.05, 0.2, 0.35, 0.42, 0.45}) {
            double frequency = tone_at(share, pair.in_rate);
            SCOPED_TRACE(testing::Message()
                         << pair.in_rate << " -> " << pair.out_rate << ", " << frequency << " Hz");
            auto upsampled = upsample_tone(pair.in_rate, pair.out_rate, frequency);
            double tone = upsampled.amplitude(frequency);
            // The image levels are relative to the tone, so a lost tone has to fail here before it
            // distorts the ratios.
            ASSERT_GT(tone, 0.5 * tone_amplitude);
            // Stays at -200 if no image fits below the output's Nyquist frequency, as with 1200 Hz
            // from 24000 to 44100, whose first image lies at 22800 Hz.
            double worst = -200.0;
            // Images appear at multiples of the input rate plus and minus the tone. For 7200 Hz
            // from 16000 to 48000 these are 8800 and 23200 Hz; the next, 24800, is out of range.
            for (std::uint32_t image = pair.in_rate; image - frequency < pair.out_rate / 2;
                 image += pair.in_rate) {
                for (double at : {image - frequency, image + frequency}) {
                    if (at < pair.out_rate / 2.0)
                        worst = std::max(worst, decibels(upsampled.amplitude(at) / tone));
                }
            }
            EXPECT_LT(worst, -90.0);
        }
    }
}

TEST(SincResamplerQuality, UpsamplingPassbandIsFlatToFourTenthsOfTheInputRate) {
    for (auto const& pair : upsampling_pairs) {
        SCOPED_TRACE(testing::Message() << pair.in_rate << " -> " << pair.out_rate);
        double lowest = 1e9;
        double highest = -1e9;
        for (double share : {0.02, 0.1, 0.2, 0.3, 0.35, 0.38, 0.4}) {
            double frequency = tone_at(share, pair.in_rate);
            double gain = decibels(
                upsample_tone(pair.in_rate, pair.out_rate, frequency).amplitude(frequency) /
                tone_amplitude);
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
        // The two limits work together: the spread bounds the ripple and the second check ties the
        // highest gain to 0 dB, so no measured gain can fall below -0.15 dB.
        EXPECT_LT(highest - lowest, 0.1);
        EXPECT_LT(std::abs(highest), 0.05);
    }
}

TEST(SincResamplerQuality, UpsamplingThdPlusNoiseIsNearTheSixteenBitFloor) {
    for (auto const& pair : upsampling_pairs) {
        for (double frequency : {1000.0, tone_at(0.4, pair.in_rate)}) {
            SCOPED_TRACE(testing::Message()
                         << pair.in_rate << " -> " << pair.out_rate << ", " << frequency << " Hz");
            auto upsampled = upsample_tone(pair.in_rate, pair.out_rate, frequency);
            double tone = upsampled.amplitude(frequency);
            double fundamental = tone * tone / 2.0;
            // What remains after removing the fundamental's power is distortion, images and noise
            // together. One rounding to 16 bits adds a noise power of about 1/12, some 97 dB below
            // this tone; input and output are both rounded, which brings the floor near -94 dB.
            double thd_n = 10.0 * std::log10((upsampled.power() - fundamental) / fundamental);
            EXPECT_LT(thd_n, -93.0);
        }
    }
}

} // namespace
} // namespace parlox
