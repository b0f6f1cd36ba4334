/*
 * Adds queues of 16-bit samples together into one signal. `add` appends to a stream's queue,
 * `finish` marks the stream as ended, and `take` works out how many samples are due, sums the
 * fronts of the queues and drops what it used. Nothing here locks, so calls must not overlap.
 */
#include "stream_mixer.hpp"

#include <algorithm>
#include <limits>

namespace parlox {

void StreamMixer::add(std::uint32_t stream, std::span<const std::int16_t> samples) {
    auto& pending = m_streams[stream];
    // A stream that delivers again after `finish` counts as live and can hold the others back once
    // more.
    pending.finished = false;
    pending.samples.insert(pending.samples.end(), samples.begin(), samples.end());
}

void StreamMixer::finish(std::uint32_t stream) {
    if (auto found = m_streams.find(stream); found != m_streams.end())
        found->second.finished = true;
}

std::vector<std::int16_t> StreamMixer::take() {
    std::size_t lead = 0;
    auto slowest = std::numeric_limits<std::size_t>::max();
    for (const auto& [id, pending] : m_streams) {
        lead = std::max(lead, pending.samples.size());
        if (!pending.finished)
            slowest = std::min(slowest, pending.samples.size());
    }
    // No unfinished stream set a limit, so all that is left is drained; without streams the count
    // is 0.
    if (slowest == std::numeric_limits<std::size_t>::max())
        slowest = lead;
    // With a slack of 100, queues of 500 and 450 give 450. Queues of 500 and 300 give 400, the
    // second being silent for the last 100.
    auto count = std::max(slowest, lead > m_slack ? lead - m_slack : 0);

    std::vector<std::int32_t> sum(count, 0);
    for (auto& [id, pending] : m_streams) {
        auto used = std::min(count, pending.samples.size());
        for (std::size_t i = 0; i < used; ++i)
            sum[i] += pending.samples[i];
        pending.samples.erase(pending.samples.begin(),
                              pending.samples.begin() + static_cast<std::ptrdiff_t>(used));
    }
    std::erase_if(m_streams, [](const auto& entry) {
        return entry.second.finished && entry.second.samples.empty();
    });

    // Clamped only after all streams are summed: 30000 + 10000 becomes 32767 instead of wrapping.
    std::vector<std::int16_t> mixed(count);
    std::transform(sum.begin(), sum.end(), mixed.begin(), [](std::int32_t value) {
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
    });
    return mixed;
}

} // namespace parlox
