#pragma once

#include "parlox/stt/stt_session.hpp"

#include <atomic>
#include <deque>
#include <memory>

namespace parlox {

struct ScriptedUtterance {
    std::string text;
    std::optional<std::string> translation;
    std::uint64_t duration_ms = 0;
};

// Replays a script as the audio arrives: an utterance is recognised once enough audio
// bytes for its duration (and all earlier ones) have been sent.
class FakeStt final : public stt::SttSession {
public:
    explicit FakeStt(std::vector<ScriptedUtterance> script);

    FakeStt&& with_format(std::uint32_t sample_rate, std::uint16_t channels) &&;
    FakeStt&& with_counter(std::shared_ptr<std::atomic<std::uint64_t>> counter) &&;

    std::string_view id() const override { return "fake"; }
    Task<Status> connect() override;
    Task<Status> send_audio(std::span<const std::int16_t> samples) override;
    Task<std::optional<stt::SttEvent>> next_event() override;
    Task<Status> finish() override;

private:
    void pump();

    std::vector<ScriptedUtterance> m_script;
    std::deque<stt::SttEvent> m_queue;
    std::uint64_t m_bytes_seen = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_counter;
    std::size_t m_emitted = 0;
    std::uint32_t m_sample_rate = 16000;
    std::uint16_t m_channels = 1;
};

} // namespace parlox
