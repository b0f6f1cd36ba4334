#pragma once

#include "parlox/util/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace parlox {

// Streams interleaved 16-bit PCM from one rate to another with a Blackman-windowed sinc,
// keeping enough history between blocks that the output is continuous. Feed every block
// of a stream to process() in order and call flush() once at its end; the timeline
// carries on after a flush.
class SincResampler {
public:
    static Result<SincResampler> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                        std::uint16_t channels);

    // Holds back about 16 output samples of lookahead, which flush() releases.
    std::vector<std::int16_t> process(std::span<const std::int16_t> samples);
    std::vector<std::int16_t> flush();

    std::uint32_t in_rate() const { return m_in_rate; }
    std::uint32_t out_rate() const { return m_out_rate; }
    std::uint16_t channels() const { return m_channels; }

    static constexpr int tap_count = 37;

private:
    struct ChannelState {
        std::vector<double> history; // retained input, oldest first
        std::int64_t base;           // absolute input index of history[0]
        double pos;                  // absolute input position of the next output
    };

    // The weights of all taps around floor(pos) for one fractional position, with
    // zero standing for a tap that takes no part.
    struct TapWeights {
        std::array<double, tap_count> weight;
        int first;       // first tap that takes part
        int last;        // last tap that takes part
        double full_sum; // sum of the weights first..last, in tap order
    };

    enum class FlushMode { Off, On };

    SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels);

    void run_channel(ChannelState& state, FlushMode mode, std::vector<double>& produced);
    TapWeights const& weights_for(double fraction);
    void compute_weights(double fraction, TapWeights& out) const;
    std::vector<std::int16_t> interleave();

    std::uint32_t m_in_rate;
    std::uint32_t m_out_rate;
    std::uint16_t m_channels;
    bool m_passthrough;
    bool m_pending = false;
    double m_ratio;
    double m_lookahead;    // E: input samples an output waits for beyond its centre
    std::size_t m_padding; // H + 2 zeros before the stream and after each flush
    std::vector<ChannelState> m_states;
    std::vector<std::vector<double>> m_produced;

    // With rational rates the fractional positions recur, and their weights with them.
    std::vector<TapWeights> m_weight_cache;
    std::unordered_map<std::uint64_t, std::uint32_t> m_weight_index;
    std::uint64_t m_last_key = 0;
    std::uint32_t m_last_slot = 0;
    bool m_has_last = false;
    TapWeights m_scratch{};
};

} // namespace parlox
