/*
 * Measures delays in two ways. Spans are held by the caller from mark to finish, which keeps the
 * newest duration per stage. The audio timeline queues each send with the running sample total at
 * its end, oldest first, so that a position in the audio leads back to the moment it was sent.
 */
#include "parlox/domain/latency.hpp"

#include <limits>

namespace parlox {

namespace {

// A stream that never finishes a sentence keeps only its last minute of sends.
constexpr std::uint64_t kept_seconds = 60;

} // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
    // A reversed pair would give a negative count, which the cast below would turn into a huge
    // unsigned number.
    if (to <= from) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

LatencySpan LatencyTracker::mark(LatencyStage stage) const {
    return LatencySpan{stage, std::chrono::steady_clock::now()};
}

std::uint64_t LatencyTracker::finish(const LatencySpan& span) {
    auto ms = elapsed_ms(span.started, std::chrono::steady_clock::now());
    m_durations[span.stage] = ms;
    return ms;
}

std::optional<std::uint64_t> LatencyTracker::last(LatencyStage stage) const {
    if (auto found = m_durations.find(stage); found != m_durations.end()) {
        return found->second;
    }
    return std::nullopt;
}

void AudioTimeline::sent(std::size_t samples, std::chrono::steady_clock::time_point at) {
    m_total += samples;
    m_sends.push_back({m_total, at});
    // The newest send stays whatever its age, so sent_by has an answer once anything was sent. At
    // 16000 Hz a send is dropped once more than 960000 samples follow its end.
    while (m_sends.size() > 1 && m_total - m_sends.front().end > kept_seconds * m_sample_rate) {
        m_sends.pop_front();
    }
}

std::optional<std::chrono::steady_clock::time_point> AudioTimeline::sent_by(std::uint64_t end_ms) {
    // A service may name any position; one past every sample is as far as it gets.
    const std::uint64_t per_ms_limit = std::numeric_limits<std::uint64_t>::max() / m_sample_rate;
    const std::uint64_t position = end_ms > per_ms_limit ? std::numeric_limits<std::uint64_t>::max()
                                                         : end_ms * m_sample_rate / 1000;
    // Finds the first send that reaches the position: at 16000 Hz, 1500 ms is sample 24000, and a
    // send ending exactly there counts. Passed sends are discarded, so callers must ask for
    // positions in rising order; an earlier one would get a later send's time.
    while (m_sends.size() > 1 && m_sends.front().end < position) {
        m_sends.pop_front();
    }
    if (m_sends.empty()) {
        return std::nullopt;
    }
    return m_sends.front().at;
}

} // namespace parlox
