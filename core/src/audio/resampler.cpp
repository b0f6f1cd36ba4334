#include "parlox/audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

namespace parlox {

namespace {

// Taps visited on each side of floor(pos), and the Blackman window's half width in
// output periods.
constexpr int tap_count = SincResampler::tap_count;
constexpr int half_taps = 18;
constexpr double half_width = 16.0;
// A ratio of whole 256ths (48000 -> 16000, 24000 -> 48000 and the like) puts every
// position on a whole 256th, so at most this many weight sets serve a whole stream.
constexpr int recurring_phases = 256;

constexpr double pi = std::numbers::pi;

std::int64_t saturating_floor(double value) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Positions never go below zero, where truncating is flooring.
    if (value >= 0.0 && value < limit)
        return static_cast<std::int64_t>(value);
    if (std::isnan(value))
        return 0;
    double floored = std::floor(value);
    if (floored >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (floored < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(floored);
}

std::size_t saturating_ceil(double value) {
    double ceiled = std::ceil(value);
    if (!(ceiled < static_cast<double>(std::numeric_limits<std::size_t>::max())))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(ceiled);
}

// Rounds halves away from zero and clamps, so overshoot never wraps: clamping
// std::round(value), without a library call per sample and in a form that vectorises.
std::int16_t to_sample(double value) {
    double clamped = std::min(32767.0, std::max(-32768.0, value));
    auto whole = static_cast<std::int32_t>(clamped); // toward zero
    double rest = clamped - whole;                   // exact
    whole += static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
    return static_cast<std::int16_t>(whole);
}

// Downsampling evaluates every weight directly: u counts output periods, so the kernel's
// cut-off sits at the output's Nyquist frequency.
void downsampling_weights(double fraction, double ratio, std::span<double, tap_count> weights) {
    for (int t = 0; t < tap_count; ++t) {
        double u = (static_cast<double>(t - half_taps) - fraction) / ratio;
        double weight = 0.0;
        if (std::abs(u) < half_width) {
            double sinc = std::abs(u) < 1e-12 ? 1.0 : std::sin(pi * u) / (pi * u);
            double a = (u + 16.0) * 0.03125 * 2.0 * pi;
            weight = sinc * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
        }
        weights[t] = weight;
    }
}

// Upsampling filters in input periods. Its sinc is cut off at 0.462 of the input rate and
// shaped by a Kaiser window (beta 9.9) as wide as the visited taps allow (18 input periods
// each side): the passband droops by less than 0.08 dB up to 0.4 of the input rate, and
// the images of tones up to 0.45 of the input rate stay about 95 dB below them. A sinc cut
// off at the input's own Nyquist frequency would leave the image of a tone near the top of
// the band almost untouched.
constexpr double kaiser_half_width = 18.0;
constexpr double kaiser_cutoff = 0.462;
constexpr double kaiser_beta = 9.9;
// The kernel is tabulated at this many positions per input period and interpolated
// between them (cubic), which is far below the 16-bit noise floor.
constexpr int kaiser_phases = 128;

// The modified Bessel function of order zero, by its power series.
double bessel_i0(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > 1e-18 * sum; ++k) {
        double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

double kaiser_kernel(double u) {
    if (std::abs(u) >= kaiser_half_width)
        return 0.0;
    double x = 2.0 * kaiser_cutoff * u;
    double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
    double r = u / kaiser_half_width;
    return sinc * bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / bessel_i0(kaiser_beta);
}

// Row r holds the weights of every tap for the fraction (r - 1) / kaiser_phases, and their
// sum, so a fraction in [0, 1) finds the four rows around it.
struct KaiserRow {
    std::array<double, tap_count> weight;
    double sum;
};

std::array<KaiserRow, kaiser_phases + 3> const& kaiser_table() {
    static auto const table = [] {
        std::array<KaiserRow, kaiser_phases + 3> rows{};
        for (int r = 0; r < kaiser_phases + 3; ++r) {
            double fraction = static_cast<double>(r - 1) / kaiser_phases;
            rows[r].sum = 0.0;
            // Tap 0 sits 18 or more input periods before every position: outside the kernel.
            for (int t = 1; t < tap_count; ++t) {
                rows[r].weight[t] = kaiser_kernel(static_cast<double>(t - half_taps) - fraction);
                rows[r].sum += rows[r].weight[t];
            }
        }
        return rows;
    }();
    return table;
}

// The weights of taps 1..36 (tap 0 takes no part) for a fraction in [0, 1), and their sum.
double upsampling_weights(double fraction, std::span<double, tap_count> weights) {
    auto const& table = kaiser_table();
    double x = fraction * kaiser_phases;
    int phase = std::clamp(static_cast<int>(x), 0, kaiser_phases - 1);
    double t = x - phase;
    // Lagrange's cubic through the rows of phase - 1 .. phase + 2.
    double c0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
    double c1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
    double c2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
    double c3 = (t + 1.0) * t * (t - 1.0) / 6.0;
    auto const& r0 = table[phase];
    auto const& r1 = table[phase + 1];
    auto const& r2 = table[phase + 2];
    auto const& r3 = table[phase + 3];
    weights[0] = 0.0;
    for (int tap = 1; tap < tap_count; ++tap)
        weights[tap] =
            c0 * r0.weight[tap] + c1 * r1.weight[tap] + c2 * r2.weight[tap] + c3 * r3.weight[tap];
    return c0 * r0.sum + c1 * r1.sum + c2 * r2.sum + c3 * r3.sum;
}

// Several outputs side by side: every output keeps its own sum in tap order, exactly as
// if it were computed alone, while the processor overlaps the independent sums. Each sum
// is a local of its own so that it stays in a register (an array indexed in a loop ends
// up in memory, and the loop then waits on it).
//
// Four mono outputs over taps lo..hi, each with its own weights and first input frame.
std::array<double, 4> accumulate_mono(std::array<double const*, 4> const& weights,
                                      std::array<double const*, 4> const& input, int lo, int hi) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int t = lo; t <= hi; ++t) {
        s0 += weights[0][t] * input[0][t];
        s1 += weights[1][t] * input[1][t];
        s2 += weights[2][t] * input[2][t];
        s3 += weights[3][t] * input[3][t];
    }
    return {s0, s1, s2, s3};
}

// A left and right sample side by side; the processor works on both at once, and each
// lane computes exactly what a lone double would.
using StereoPair = double __attribute__((vector_size(16)));

// Stereo frames and paired weights start on 16-byte boundaries: the history's storage comes
// from operator new and every frame is 16 bytes, and the paired weights are declared so.
// Saying so lets each load be folded into its multiplication; the stereo loop is limited
// by how many instructions it issues, not by arithmetic.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(StereoPair));

StereoPair load_pair(double const* aligned_frame) {
    StereoPair pair;
    std::memcpy(&pair, __builtin_assume_aligned(aligned_frame, alignof(StereoPair)), sizeof pair);
    return pair;
}

// Four stereo outputs, left and right sharing their output's weights (given paired). Loads
// are what limit this loop, so when the four outputs sit at one phase (every output does
// at a whole-number ratio such as 48 kHz to 16 kHz) one load of each weight serves all four.
template <bool one_phase>
std::array<StereoPair, 4> accumulate_stereo(std::array<double const*, 4> const& paired,
                                            std::array<double const*, 4> const& input, int lo,
                                            int hi) {
    StereoPair s0{}, s1{}, s2{}, s3{};
    for (int t = lo; t <= hi; ++t) {
        StereoPair w0 = load_pair(paired[0] + 2 * t);
        StereoPair w1 = one_phase ? w0 : load_pair(paired[1] + 2 * t);
        StereoPair w2 = one_phase ? w0 : load_pair(paired[2] + 2 * t);
        StereoPair w3 = one_phase ? w0 : load_pair(paired[3] + 2 * t);
        s0 += w0 * load_pair(input[0] + 2 * t);
        s1 += w1 * load_pair(input[1] + 2 * t);
        s2 += w2 * load_pair(input[2] + 2 * t);
        s3 += w3 * load_pair(input[3] + 2 * t);
    }
    return {s0, s1, s2, s3};
}

// One output value (or a stereo pair of them) from its weighted sum.
template <typename Value> Value normalised(Value accumulator, double weight_sum) {
    return std::abs(weight_sum) > 1e-9 ? accumulator / weight_sum : Value{};
}

} // namespace

Result<SincResampler> SincResampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                            std::uint16_t channels) {
    if (in_rate == 0 || out_rate == 0)
        return fail("采样率必须为正");
    if (channels == 0)
        return fail("声道数必须为正");
    return SincResampler(in_rate, out_rate, channels);
}

// The lookahead, the padding and the trimming follow the kernel's real reach in input
// samples (16 output periods when downsampling, the Kaiser kernel's half width when
// upsampling), so no tap the kernel needs is ever missing or trimmed away.
SincResampler::SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
    : m_in_rate(in_rate), m_out_rate(out_rate), m_channels(channels),
      m_passthrough(in_rate == out_rate),
      m_ratio(static_cast<double>(in_rate) / static_cast<double>(out_rate)),
      m_lookahead(m_ratio < 1.0 ? kaiser_half_width : half_width * m_ratio),
      m_padding(
          std::min(saturating_ceil(m_lookahead), std::numeric_limits<std::size_t>::max() - 2) + 2),
      m_history(m_padding * channels, 0.0), m_base(-static_cast<std::int64_t>(m_padding)) {
    double phases = m_ratio * recurring_phases;
    if (!m_passthrough && phases == std::floor(phases))
        m_recurring.resize(recurring_phases);
}

std::vector<std::int16_t> SincResampler::process(std::span<const std::int16_t> samples) {
    if (m_passthrough)
        return {samples.begin(), samples.end()};
    if (samples.empty())
        return {};
    if (samples.size() >= m_channels)
        m_pending = true;
    // Whole frames only: a trailing incomplete frame is dropped, not carried over.
    auto whole = samples.first(samples.size() / m_channels * m_channels);
    m_history.insert(m_history.end(), whole.begin(), whole.end());
    return run(FlushMode::Off);
}

std::vector<std::int16_t> SincResampler::flush() {
    if (!m_pending)
        return {};
    m_pending = false;
    return run(FlushMode::On);
}

std::vector<std::int16_t> SincResampler::run(FlushMode mode) {
    std::size_t const channels = m_channels;
    if (mode == FlushMode::On)
        m_history.resize(m_history.size() + m_padding * channels, 0.0);
    auto held = static_cast<std::int64_t>(m_history.size() / channels);
    auto newest = static_cast<double>(held + m_base - 1);

    // Every output whose lookahead has arrived, in order.
    m_outputs.clear();
    while (m_pos + m_lookahead <= newest) {
        std::int64_t centre = saturating_floor(m_pos);
        // Exact: pos >= 0, so pos - floor(pos) loses nothing, and l - pos == j - fraction.
        m_outputs.push_back({centre - half_taps - m_base, m_pos - static_cast<double>(centre)});
        m_pos += m_ratio;
    }
    m_values.resize(m_outputs.size() * channels);
    evaluate(held);

    // Keep only what the next output can still reach.
    std::int64_t keep_from = saturating_floor(m_pos - m_lookahead);
    if (keep_from > m_base) {
        auto drop = static_cast<std::uint64_t>(keep_from) - static_cast<std::uint64_t>(m_base);
        drop = std::min<std::uint64_t>(drop, static_cast<std::uint64_t>(held));
        m_history.erase(m_history.begin(),
                        m_history.begin() + static_cast<std::ptrdiff_t>(drop * channels));
        m_base = keep_from;
    }

    std::vector<std::int16_t> out(m_values.size());
    std::transform(m_values.begin(), m_values.end(), out.begin(), to_sample);
    return out;
}

// Outputs run in groups of four when mono or stereo (see accumulate_mono), else one by one.
void SincResampler::evaluate(std::int64_t held) {
    std::size_t const channels = m_channels;
    std::size_t const group = channels <= 2 ? 4 : 1;
    std::array<TapWeights, 4> scratch;
    std::array<TapWeights const*, 4> taps{};
    std::array<double const*, 4> weights{};
    std::array<double const*, 4> input{};
    double* value = m_values.data();
    for (std::size_t next = 0; next < m_outputs.size();) {
        auto count = std::min(group, m_outputs.size() - next);
        auto outputs = std::span(m_outputs).subspan(next, count);
        next += count;
        // Taps of weight zero add nothing, so a group may run over the union of its
        // outputs' taps as long as every frame it reads is held.
        int lo = tap_count;
        int hi = -1;
        for (std::size_t k = 0; k < count; ++k) {
            taps[k] = &weights_for(outputs[k].fraction, scratch[k]);
            lo = std::min(lo, taps[k]->first);
            hi = std::max(hi, taps[k]->last);
        }
        bool inside = count == group;
        for (std::size_t k = 0; k < count && inside; ++k)
            inside = outputs[k].offset + lo >= 0 && outputs[k].offset + hi < held;

        if (inside && channels <= 2) {
            for (std::size_t k = 0; k < count; ++k) {
                weights[k] = channels == 1 ? taps[k]->weight.data() : taps[k]->paired.data();
                input[k] =
                    m_history.data() + static_cast<std::size_t>(outputs[k].offset) * channels;
            }
            if (channels == 1) {
                auto sums = accumulate_mono(weights, input, lo, hi);
                for (std::size_t k = 0; k < 4; ++k)
                    *value++ = normalised(sums[k], taps[k]->full_sum);
            } else {
                bool one_phase = taps[1] == taps[0] && taps[2] == taps[0] && taps[3] == taps[0];
                auto sums = one_phase ? accumulate_stereo<true>(weights, input, lo, hi)
                                      : accumulate_stereo<false>(weights, input, lo, hi);
                for (std::size_t k = 0; k < 4; ++k) {
                    auto pair = normalised(sums[k], taps[k]->full_sum);
                    std::memcpy(value, &pair, sizeof pair);
                    value += 2;
                }
            }
            continue;
        }
        // One at a time, leaving out the taps beyond either end of the history.
        for (std::size_t k = 0; k < count; ++k) {
            auto const& own = *taps[k];
            auto offset = outputs[k].offset;
            auto first = static_cast<int>(std::clamp<std::int64_t>(-offset, own.first, tap_count));
            auto last = static_cast<int>(std::clamp<std::int64_t>(held - 1 - offset, -1, own.last));
            double weight_sum = own.full_sum;
            if (first != own.first || last != own.last) {
                weight_sum = 0.0;
                for (int t = first; t <= last; ++t)
                    weight_sum += own.weight[t];
            }
            for (std::size_t c = 0; c < channels; ++c) {
                double sum = 0.0;
                for (int t = first; t <= last; ++t)
                    sum += own.weight[t] *
                           m_history[static_cast<std::size_t>(offset + t) * channels + c];
                *value++ = normalised(sum, weight_sum);
            }
        }
    }
}

SincResampler::TapWeights const& SincResampler::weights_for(double fraction, TapWeights& scratch) {
    if (!m_recurring.empty()) {
        double whole = fraction * recurring_phases;
        auto slot = static_cast<std::size_t>(whole);
        // Always whole, unless a stream runs for years and its positions start to round.
        if (static_cast<double>(slot) == whole) {
            auto& weights = m_recurring[slot];
            if (!weights) {
                weights = std::make_unique<TapWeights>();
                compute_weights(fraction, *weights);
            }
            return *weights;
        }
    }
    compute_weights(fraction, scratch);
    return scratch;
}

void SincResampler::compute_weights(double fraction, TapWeights& out) const {
    if (m_ratio < 1.0) {
        out.full_sum = upsampling_weights(fraction, out.weight);
        out.first = 1;
        out.last = tap_count - 1;
    } else {
        downsampling_weights(fraction, m_ratio, out.weight);
        out.first = tap_count;
        out.last = -1;
        for (int t = 0; t < tap_count; ++t) {
            if (out.weight[t] != 0.0) {
                out.first = std::min(out.first, t);
                out.last = t;
            }
        }
        // In tap order, as the taps are summed one by one when some lie outside the history.
        out.full_sum = 0.0;
        for (int t = out.first; t <= out.last; ++t)
            out.full_sum += out.weight[t];
    }
    if (m_channels == 2) {
        for (int t = 0; t < tap_count; ++t)
            out.paired[2 * t] = out.paired[2 * t + 1] = out.weight[t];
    }
}

} // namespace parlox
