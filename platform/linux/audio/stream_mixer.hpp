#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace parlox {

// Mixes several streams captured side by side (one application playing more than one
// sound) into one. Each stream delivers at its own pace, so a stream that lags behind the
// leader by less than `slack` samples is waited for; one that lags further (paused, or
// silent) counts as silence for the part it misses. A lone stream passes straight through.
class StreamMixer {
public:
    explicit StreamMixer(std::size_t slack) : m_slack(slack) {}

    void add(std::uint32_t stream, std::span<const std::int16_t> samples);
    // The stream has ended: what it still holds is mixed out, and it no longer holds the
    // others back.
    void finish(std::uint32_t stream);
    // Everything that can be mixed now, saturated to 16 bits; empty when nothing can.
    std::vector<std::int16_t> take();

private:
    struct Pending {
        std::vector<std::int16_t> samples;
        bool finished{false};
    };

    std::size_t m_slack;
    std::map<std::uint32_t, Pending> m_streams;
};

} // namespace parlox
