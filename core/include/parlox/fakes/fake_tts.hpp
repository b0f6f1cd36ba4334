#pragma once

#include "parlox/tts/tts_session.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace parlox {

// Texts a FakeTts was asked to speak, readable from outside the session.
struct TtsRecorder {
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Speaks each request as one tremolo tone whose pitch is a hash of the text.
class FakeTts final : public tts::TtsSession {
public:
    explicit FakeTts(std::uint32_t sample_rate = 24000) : m_sample_rate(sample_rate) {}

    FakeTts&& with_recorder(std::shared_ptr<TtsRecorder> recorder) &&;

    std::string_view id() const override { return "fake"; }
    std::uint32_t sample_rate() const override { return m_sample_rate; }
    Task<Status> connect() override;
    Task<Status> synthesize(tts::TtsConfig config) override;
    Task<Result<std::optional<tts::TtsChunk>>> next_chunk() override;
    Task<Status> finish() override;

    const std::string& last_text() const { return m_last_text; }

    // The tone for a text, as synthesize() queues it.
    static std::vector<std::int16_t> render(std::string_view text, std::uint32_t sample_rate);
    static double pitch_hz(std::string_view text);

private:
    std::deque<tts::TtsChunk> m_queue;
    std::string m_last_text;
    std::shared_ptr<TtsRecorder> m_recorder;
    std::uint32_t m_sample_rate;
};

} // namespace parlox
