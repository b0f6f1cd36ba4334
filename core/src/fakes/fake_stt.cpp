/*
 * Replays a script of utterances as speech recognition results, driven by the amount of audio
 * received and not by its content. Each send raises a byte count, and pump queues the events of
 * the utterances whose scripted time that count has now covered. next_event takes them off the
 * queue in order, and finish raises the count so far that the rest of the script follows.
 */
#include "parlox/fakes/fake_stt.hpp"

#include "parlox/util/text.hpp"

#include <algorithm>
#include <limits>

namespace parlox {

namespace {

// The limit is tested by subtracting from the maximum, which cannot overflow as the sum itself
// could.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b)
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

} // namespace

FakeStt::FakeStt(std::vector<ScriptedUtterance> script) : m_script(std::move(script)) {}

FakeStt&& FakeStt::with_format(std::uint32_t sample_rate, std::uint16_t channels) && {
    // Zero is raised to 1 for both values. These setters work on a temporary and return a
    // reference to it, so the result must be moved into an object within the same expression.
    m_sample_rate = std::max<std::uint32_t>(sample_rate, 1);
    m_channels = std::max<std::uint16_t>(channels, 1);
    return std::move(*this);
}

FakeStt&& FakeStt::with_counter(std::shared_ptr<std::atomic<std::uint64_t>> counter) && {
    m_counter = std::move(counter);
    return std::move(*this);
}

Task<Status> FakeStt::connect() {
    co_return Status{};
}

Task<Status> FakeStt::send_audio(std::span<const std::int16_t> samples) {
    // Samples are 16 bits wide, two bytes each. The shared counter gets the bytes really sent;
    // finish does not touch it.
    const auto bytes = 2 * static_cast<std::uint64_t>(samples.size());
    m_bytes_seen = saturating_add(m_bytes_seen, bytes);
    if (m_counter) {
        m_counter->fetch_add(bytes, std::memory_order_relaxed);
    }
    pump();
    co_return Status{};
}

Task<std::optional<stt::SttEvent>> FakeStt::next_event() {
    // An empty queue answers at once instead of waiting, so nullopt can be followed by more events
    // after further audio.
    if (m_queue.empty()) {
        co_return std::nullopt;
    }
    auto event = std::move(m_queue.front());
    m_queue.pop_front();
    co_return event;
}

Task<Status> FakeStt::finish() {
    m_bytes_seen = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    pump();
    co_return Status{};
}

void FakeStt::pump() {
    // Two bytes per sample over 1000 ms gives the division by 500: 16000 Hz mono is 32 bytes per
    // ms. The minimum of 1 keeps very low rates from making every utterance due immediately.
    const std::uint64_t bytes_per_ms =
        std::max<std::uint64_t>(std::uint64_t{m_sample_rate} * m_channels / 500, 1);
    std::uint64_t end = 0;
    std::uint64_t end_ms = 0;
    // Walks from the start each time because an utterance's end is the sum of all durations up to
    // it. Those already emitted still add their length but queue nothing again.
    for (std::size_t i = 0; i < m_script.size(); ++i) {
        end = saturating_add(end, saturating_mul(bytes_per_ms, m_script[i].duration_ms));
        end_ms = saturating_add(end_ms, m_script[i].duration_ms);
        // An utterance is due once its last byte is in: 1000 ms at 32 bytes per ms needs exactly
        // 32000 bytes. Later ones end no earlier, so the walk can stop.
        if (end > m_bytes_seen) {
            break;
        }
        if (i < m_emitted) {
            continue;
        }
        const auto& utterance = m_script[i];
        // Half is rounded down: five characters give a partial of two, and a single character
        // gives no partial, only the final.
        auto half = first_chars(utterance.text, count_chars(utterance.text) / 2);
        if (!half.empty()) {
            m_queue.push_back(stt::SttEvent{stt::SttEvent::Partial{std::string(half)}});
        }
        // end_ms counts from the start of the audio: after utterances of 800 and 700 ms, the
        // second carries 1500.
        m_queue.push_back(
            stt::SttEvent{stt::SttEvent::Final{utterance.text, utterance.translation, end_ms}});
        m_emitted = i + 1;
    }
}

} // namespace parlox
