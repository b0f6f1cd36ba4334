#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/stt/stt_session.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::stt {

// Where and how a Soniox session connects. The default endpoint is Soniox's own service.
struct SonioxOptions {
    static constexpr std::string_view vendor_base_url = "wss://stt-rt.soniox.com";
    static constexpr std::string_view path = "/transcribe-websocket";

    // A ws:// or wss:// base address; the path is appended.
    Endpoint endpoint;
    // Opening the connection, and waiting for "finished" after the end of audio.
    Duration connect_timeout = std::chrono::seconds(15);
    Duration finish_timeout = std::chrono::seconds(15);

    std::string url() const { return endpoint.url(vendor_base_url, path); }
};

// What the session asks the service for.
struct SonioxConfig {
    std::string model = "stt-rt-v6";
    std::vector<std::string> terms;
    Glossary translation_terms;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language; // set: one-way translation

    static SonioxConfig one_way(std::optional<std::string> source, std::string target);
    static SonioxConfig from(const SttConfig& config);
};

struct SonioxToken {
    std::string text;
    std::optional<std::string> translation;
    bool is_final = false;
    std::optional<std::string> translation_status;
    // "end_ms": where the token's audio ends, in milliseconds of the stream.
    std::optional<std::uint64_t> end_ms;

    // The token carries translated text rather than recognised speech.
    bool is_translation() const { return translation_status == "translation"; }
};

struct SonioxResponse {
    std::vector<SonioxToken> tokens;
    bool finished = false;
    std::optional<std::uint16_t> error_code;
    std::optional<std::string> error_message;
};

struct SonioxError {
    enum class Kind { Handshake, Transport, Json, Service, Audio };

    Kind kind;
    std::string detail;

    // The user-facing text, e.g. "WebSocket 握手失败：连接超时".
    std::string display() const;
};

namespace soniox {

// The configuration message that opens the stream: compact, optional keys left out.
std::string build_first_message(const SonioxConfig& config);
// A response, or the parser's text when it is not JSON of that shape.
Result<SonioxResponse> parse_response(std::string_view text);

} // namespace soniox

// The sentence being recognised. Turns token responses into partial and final events.
class SonioxSegment {
public:
    // Queues the events the response yields.
    void update(const SonioxResponse& response, std::deque<SttEvent>& out);

private:
    void complete(std::deque<SttEvent>& out);

    std::string m_final_text;
    std::string m_translation;
    std::string m_last_partial;
    // Where the last final token of the sentence ends.
    std::optional<std::uint64_t> m_final_end_ms;
};

// Recognition (and optionally one-way translation) over Soniox's real-time service.
//
// Messages are read only inside next_event() and finish(), and each one is turned into
// queued events before anything else can interrupt, so a caller that gives up on
// next_event() finds the events on its next call.
class SonioxSession final : public SttSession {
public:
    SonioxSession(std::string api_key, SonioxConfig config, SonioxOptions options = {});

    SonioxSession(const SonioxSession&) = delete;
    SonioxSession& operator=(const SonioxSession&) = delete;

    std::string_view id() const override { return "soniox"; }
    Task<Status> connect() override;
    Task<Status> send_audio(std::span<const std::int16_t> samples) override;
    Task<std::optional<SttEvent>> next_event() override;
    Task<Status> finish() override;

private:
    // Applies one message read from the service: whether it said "finished", or the
    // failure text.
    Result<bool> handle(const WsEvent& message);
    // The next queued event, unless the caller has given up on next_event() (it then
    // stays queued for the next call).
    Task<std::optional<SttEvent>> hand_out();

    std::string m_api_key;
    SonioxConfig m_config;
    SonioxOptions m_options;
    std::optional<WebSocketConnection> m_connection;
    SonioxSegment m_segment;
    std::deque<SttEvent> m_events;
};

} // namespace parlox::stt
