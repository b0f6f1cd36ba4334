#pragma once

#include "parlox/util/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace parlox {

// Streams interleaved 16-bit PCM from one rate to another with a windowed sinc, keeping
// enough history between blocks that the output is continuous. Feed every block of a
// stream to process() in order and call flush() once at its end; the timeline carries on
// after a flush.
//
// Downsampling uses a Blackman-windowed sinc cut off at the output's Nyquist frequency,
// evaluated directly for every tap. Upsampling uses a Kaiser-windowed sinc cut off below
// the input's Nyquist frequency, so the images of the input's spectrum stay out of the
// output.
class SincResampler {
public:
    static Result<SincResampler> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                        std::uint16_t channels);

    // Holds back the outputs whose taps reach beyond the input given so far (16 output
    // periods when downsampling, 18 input periods when upsampling); flush() releases them.
    std::vector<std::int16_t> process(std::span<const std::int16_t> samples);
    std::vector<std::int16_t> flush();

    std::uint32_t in_rate() const { return m_in_rate; }
    std::uint32_t out_rate() const { return m_out_rate; }
    std::uint16_t channels() const { return m_channels; }

    // Taps visited around floor(pos), whatever the ratio.
    static constexpr int tap_count = 37;

private:
    // The weights of all taps around floor(pos) for one fractional position, with zero
    // standing for a tap that takes no part.
    struct TapWeights {
        std::array<double, tap_count> weight;
        int first;       // first tap that takes part
        int last;        // last tap that takes part
        double full_sum; // sum of the weights first..last, in tap order
        // Stereo only: each weight twice over, so that a left and right sample meet their
        // weight in one load instead of a load and a shuffle on every tap.
        alignas(16) std::array<double, 2 * tap_count> paired;
    };

    enum class FlushMode { Off, On };

    SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels);

    // An output whose lookahead has arrived: the history frame that its first tap reads,
    // and its position's fraction.
    struct Output {
        std::int64_t offset;
        double fraction;
    };

    std::vector<std::int16_t> run(FlushMode mode);
    // Fills m_values with m_outputs over the `held` history frames, interleaved.
    void evaluate(std::int64_t held);
    TapWeights const& weights_for(double fraction, TapWeights& scratch);
    void compute_weights(double fraction, TapWeights& out) const;

    std::uint32_t m_in_rate;
    std::uint32_t m_out_rate;
    std::uint16_t m_channels;
    bool m_passthrough;
    bool m_pending = false;
    double m_ratio;
    double m_lookahead;    // input samples an output waits for beyond its centre
    std::size_t m_padding; // zero frames before the stream and after each flush

    // Every channel moves through the same positions, so they share them: the retained
    // input frames (interleaved, oldest first), the absolute input index of the first one
    // held, and the absolute input position of the next output.
    std::vector<double> m_history;
    std::int64_t m_base;
    double m_pos = 0.0;
    // Kept between calls so that a call allocates nothing but its result.
    std::vector<Output> m_outputs;
    std::vector<double> m_values;

    // The weights of each recurring fraction, made when first needed; empty when the
    // fractions do not recur (the ratio is no whole number of 256ths).
    std::vector<std::unique_ptr<TapWeights>> m_recurring;
};

} // namespace parlox
