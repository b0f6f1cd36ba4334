/*
 * Turns text into a tone instead of speech, so the same text and rate give the same samples.
 * synthesize renders the whole text at once and queues it as a single chunk, which next_chunk
 * later hands out. An optional recorder shared with the test collects the texts under its own
 * mutex.
 */
#include "parlox/fakes/fake_tts.hpp"

#include "parlox/util/text.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlox {

FakeTts&& FakeTts::with_recorder(std::shared_ptr<TtsRecorder> recorder) && {
    m_recorder = std::move(recorder);
    return std::move(*this);
}

// Hashes the bytes with wrapping unsigned arithmetic and maps the result to a whole number from
// 180 to 420 Hz, so different texts usually sound different.
double FakeTts::pitch_hz(std::string_view text) {
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001B3ULL;
    }
    return 180.0 + static_cast<double>(hash % 241);
}

std::vector<std::int16_t> FakeTts::render(std::string_view text, std::uint32_t sample_rate) {
    // Allows 40 ms per character and at least 200 ms. Ten characters last 400 ms, which at 24000
    // Hz is 9600 samples with fades of 240 samples, or 10 ms, at each end.
    const std::uint64_t duration_ms = std::max<std::uint64_t>(40 * count_chars(text), 200);
    const std::uint64_t count = std::max<std::uint64_t>(duration_ms * sample_rate / 1000, 1);
    const std::uint64_t fade = std::max<std::uint64_t>(sample_rate / 100, 1);
    const double frequency = pitch_hz(text);
    const double rate = sample_rate;

    std::vector<std::int16_t> samples;
    samples.reserve(count);
    for (std::uint64_t n = 0; n < count; ++n) {
        double envelope = 1.0;
        // The ramps at both ends avoid the clicks that an abrupt start or stop would cause.
        if (n < fade) {
            envelope = static_cast<double>(n) / static_cast<double>(fade);
        } else if (n + fade >= count) {
            envelope = static_cast<double>(count - n) / static_cast<double>(fade);
        }
        const double t = static_cast<double>(n) / rate;
        // Swings the volume between 0.2 and 1.0 five times a second. With the 9000 factor the peak
        // stays well inside the 16-bit range.
        const double tremolo = 0.6 + 0.4 * std::sin(10.0 * std::numbers::pi * t);
        double value =
            std::sin(2.0 * std::numbers::pi * frequency * t) * tremolo * 9000.0 * envelope;
        value = std::clamp(value, -32768.0, 32767.0);
        samples.push_back(static_cast<std::int16_t>(value));
    }
    return samples;
}

Task<Status> FakeTts::connect() {
    co_return Status{};
}

Task<Status> FakeTts::synthesize(tts::TtsConfig config) {
    m_last_text = config.text;
    if (m_recorder) {
        std::lock_guard lock(m_recorder->mutex);
        m_recorder->texts.push_back(config.text);
    }
    m_queue.push_back(tts::TtsChunk{.samples = render(config.text, m_sample_rate),
                                    .sample_rate = m_sample_rate,
                                    .is_final = !config.continuation});
    co_return Status{};
}

Task<Result<std::optional<tts::TtsChunk>>> FakeTts::next_chunk() {
    if (m_queue.empty()) {
        co_return std::optional<tts::TtsChunk>{};
    }
    auto chunk = std::move(m_queue.front());
    m_queue.pop_front();
    co_return std::optional<tts::TtsChunk>{std::move(chunk)};
}

Task<Status> FakeTts::finish() {
    // Chunks not yet read are discarded, so read them before finishing.
    m_queue.clear();
    co_return Status{};
}

} // namespace parlox
