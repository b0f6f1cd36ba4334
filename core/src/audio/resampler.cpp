#include "parlox/audio/resampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace parlox {

namespace {

// Taps visited on each side of floor(pos), and the window's half width in kernel units.
constexpr int tap_count = SincResampler::tap_count;
constexpr int half_taps = 18;
constexpr double half_width = 16.0;
// Enough for every rate pair whose ratio is exact in binary; other ratios simply miss.
constexpr std::size_t weight_cache_limit = 256;

std::int64_t saturating_floor(double value) {
    if (std::isnan(value))
        return 0;
    double floored = std::floor(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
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

std::int16_t to_sample(double value) {
    // std::round takes halves away from zero; clamping keeps overshoot from wrapping.
    return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

constexpr double pi = std::numbers::pi;

// Blackman window spanning u from -16 to 16.
double blackman(double cos_a, double cos_2a) {
    return 0.42 - 0.5 * cos_a + 0.08 * cos_2a;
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
            weight = sinc * blackman(std::cos(a), std::cos(2.0 * a));
        }
        weights[t] = weight;
    }
}

// cos and sin of the window angle (j + 16) pi / 16 and of twice it, for each tap offset j.
struct TapAngles {
    std::array<double, tap_count> cos1, sin1, cos2, sin2;
};

TapAngles const& tap_angles() {
    static TapAngles const angles = [] {
        TapAngles result{};
        for (int t = 0; t < tap_count; ++t) {
            double theta = static_cast<double>(t - half_taps + 16) * pi / 16.0;
            result.cos1[t] = std::cos(theta);
            result.sin1[t] = std::sin(theta);
            result.cos2[t] = std::cos(2.0 * theta);
            result.sin2[t] = std::sin(2.0 * theta);
        }
        return result;
    }();
    return angles;
}

// Upsampling keeps the windowed sinc in input-sample units, u = j - fraction, with its
// cut-off at the input's Nyquist frequency; scaled by the ratio like the downsampling
// kernel it would filter nothing and, at a ratio of 0.5, put every in-between output on
// the sinc's zeros. Here sin(pi u) = -(-1)^j sin(pi fraction) and the window angle is a
// tap constant minus fraction pi / 16, so five trigonometric calls per position replace
// three per tap.
void upsampling_weights(double fraction, std::span<double, tap_count> weights) {
    double sin_fraction = std::sin(pi * fraction);
    double phi = fraction * pi / 16.0;
    double cos_phi = std::cos(phi);
    double sin_phi = std::sin(phi);
    double cos_2phi = std::cos(2.0 * phi);
    double sin_2phi = std::sin(2.0 * phi);
    auto const& angles = tap_angles();
    for (int t = 0; t < tap_count; ++t) {
        int j = t - half_taps;
        double u = static_cast<double>(j) - fraction;
        double weight = 0.0;
        if (std::abs(u) < half_width) {
            double numerator = j % 2 == 0 ? -sin_fraction : sin_fraction;
            double sinc = std::abs(u) < 1e-12 ? 1.0 : numerator / (pi * u);
            double cos_a = angles.cos1[t] * cos_phi + angles.sin1[t] * sin_phi;
            double cos_2a = angles.cos2[t] * cos_2phi + angles.sin2[t] * sin_2phi;
            weight = sinc * blackman(cos_a, cos_2a);
        }
        weights[t] = weight;
    }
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

// The lookahead, the padding and the trimming follow the kernel's real width in input
// samples: the ratio when downsampling, one when upsampling (see upsampling_weights), so
// no tap the kernel needs is ever missing or trimmed away.
SincResampler::SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
    : m_in_rate(in_rate), m_out_rate(out_rate), m_channels(channels),
      m_passthrough(in_rate == out_rate),
      m_ratio(static_cast<double>(in_rate) / static_cast<double>(out_rate)),
      m_lookahead(half_width * std::max(m_ratio, 1.0)),
      m_padding(
          std::min(saturating_ceil(m_lookahead), std::numeric_limits<std::size_t>::max() - 2) + 2),
      m_produced(channels) {
    m_states.reserve(channels);
    for (std::uint16_t channel = 0; channel < channels; ++channel)
        m_states.push_back(ChannelState{std::vector<double>(m_padding, 0.0),
                                        -static_cast<std::int64_t>(m_padding), 0.0});
}

std::vector<std::int16_t> SincResampler::process(std::span<const std::int16_t> samples) {
    if (m_passthrough)
        return {samples.begin(), samples.end()};
    if (samples.empty())
        return {};
    if (samples.size() >= m_channels)
        m_pending = true;

    // Whole frames only: a trailing incomplete frame is dropped, not carried over.
    std::size_t frames = samples.size() / m_channels;
    for (std::size_t channel = 0; channel < m_channels; ++channel) {
        auto& history = m_states[channel].history;
        history.reserve(history.size() + frames);
        for (std::size_t frame = 0; frame < frames; ++frame)
            history.push_back(samples[frame * m_channels + channel]);
    }
    for (std::size_t channel = 0; channel < m_channels; ++channel)
        run_channel(m_states[channel], FlushMode::Off, m_produced[channel]);
    return interleave();
}

std::vector<std::int16_t> SincResampler::flush() {
    if (!m_pending)
        return {};
    m_pending = false;
    for (std::size_t channel = 0; channel < m_channels; ++channel)
        run_channel(m_states[channel], FlushMode::On, m_produced[channel]);
    return interleave();
}

void SincResampler::run_channel(ChannelState& state, FlushMode mode,
                                std::vector<double>& produced) {
    produced.clear();
    auto& history = state.history;
    if (mode == FlushMode::On)
        history.resize(history.size() + m_padding, 0.0);

    auto held = static_cast<std::int64_t>(history.size());
    auto newest = static_cast<double>(held + state.base - 1);
    while (state.pos + m_lookahead <= newest) {
        std::int64_t centre = saturating_floor(state.pos);
        // Exact: pos >= 0, so pos - floor(pos) loses nothing, and l - pos == j - fraction.
        double fraction = state.pos - static_cast<double>(centre);
        auto const& taps = weights_for(fraction);

        // Tap t reads history[offset + t]; taps outside the history take no part.
        std::int64_t offset = centre - half_taps - state.base;
        auto first = static_cast<int>(std::clamp<std::int64_t>(-offset, taps.first, tap_count));
        auto last = static_cast<int>(std::clamp<std::int64_t>(held - 1 - offset, -1, taps.last));

        // Taps of weight zero add nothing, so summing over the whole range in tap order
        // gives the same accumulator and weight sum as skipping them.
        double accumulator = 0.0;
        double weight_sum = 0.0;
        if (first <= last) {
            double const* input = history.data() + (offset + first);
            if (first == taps.first && last == taps.last) {
                for (int t = first; t <= last; ++t)
                    accumulator += taps.weight[t] * input[t - first];
                weight_sum = taps.full_sum;
            } else {
                for (int t = first; t <= last; ++t) {
                    weight_sum += taps.weight[t];
                    accumulator += taps.weight[t] * input[t - first];
                }
            }
        }
        produced.push_back(std::abs(weight_sum) > 1e-9 ? accumulator / weight_sum : 0.0);
        state.pos += m_ratio;
    }

    // Keep only what the next output can still reach.
    std::int64_t keep_from = saturating_floor(state.pos - m_lookahead);
    if (keep_from > state.base) {
        auto drop = static_cast<std::uint64_t>(keep_from) - static_cast<std::uint64_t>(state.base);
        drop = std::min<std::uint64_t>(drop, history.size());
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
        state.base = keep_from;
    }
}

SincResampler::TapWeights const& SincResampler::weights_for(double fraction) {
    auto key = std::bit_cast<std::uint64_t>(fraction);
    if (m_has_last && key == m_last_key)
        return m_weight_cache[m_last_slot];
    if (auto found = m_weight_index.find(key); found != m_weight_index.end()) {
        m_last_key = key;
        m_last_slot = found->second;
        return m_weight_cache[m_last_slot];
    }
    if (m_weight_cache.size() >= weight_cache_limit) {
        compute_weights(fraction, m_scratch);
        return m_scratch;
    }
    m_weight_cache.emplace_back();
    compute_weights(fraction, m_weight_cache.back());
    m_last_key = key;
    m_last_slot = static_cast<std::uint32_t>(m_weight_cache.size() - 1);
    m_has_last = true;
    m_weight_index.emplace(key, m_last_slot);
    return m_weight_cache.back();
}

void SincResampler::compute_weights(double fraction, TapWeights& out) const {
    if (m_ratio < 1.0)
        upsampling_weights(fraction, out.weight);
    else
        downsampling_weights(fraction, m_ratio, out.weight);
    out.first = tap_count;
    out.last = -1;
    for (int t = 0; t < tap_count; ++t) {
        if (out.weight[t] != 0.0) {
            out.first = std::min(out.first, t);
            out.last = t;
        }
    }
    out.full_sum = 0.0;
    for (int t = out.first; t <= out.last; ++t)
        out.full_sum += out.weight[t];
}

std::vector<std::int16_t> SincResampler::interleave() {
    std::size_t frames = m_produced.front().size();
    for (auto const& produced : m_produced)
        frames = std::min(frames, produced.size());
    std::vector<std::int16_t> out(frames * m_channels);
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < m_channels; ++channel)
            out[frame * m_channels + channel] = to_sample(m_produced[channel][frame]);
    return out;
}

} // namespace parlox
