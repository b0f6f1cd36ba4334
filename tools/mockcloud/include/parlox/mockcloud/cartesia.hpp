#pragma once

#include "parlox/mockcloud/server.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlox::mockcloud {

// How the Cartesia simulator answers one request.
struct CartesiaAnswer {
    enum class Kind {
        Speak,                // the transcript's tone in chunks, then "done" unless continued
        Error,                // one "error" reply
        ErrorAfterFirstChunk, // one chunk, then the "error" reply
        Unfinished,           // the chunks but never "done"
        Close,                // the closing handshake instead of an answer
        CloseAndDrop,         // a close frame instead of an answer, then the connection is cut
        Raw,                  // the frames below, verbatim ("{context}" becomes the context id)
    };

    Kind kind = Kind::Speak;
    std::optional<std::uint64_t> status; // "status_code" of an error
    std::optional<std::string> message;  // "error" of an error
    std::vector<std::string> frames;     // Raw

    static CartesiaAnswer speak() { return {}; }
    static CartesiaAnswer error(std::optional<std::uint64_t> status,
                                std::optional<std::string> message) {
        return {Kind::Error, status, std::move(message), {}};
    }
    static CartesiaAnswer error_after_first_chunk(std::optional<std::uint64_t> status,
                                                  std::optional<std::string> message) {
        return {Kind::ErrorAfterFirstChunk, status, std::move(message), {}};
    }
    static CartesiaAnswer raw(std::vector<std::string> frames) {
        return {Kind::Raw, std::nullopt, std::nullopt, std::move(frames)};
    }
    static CartesiaAnswer of(Kind kind) { return {kind, std::nullopt, std::nullopt, {}}; }
    // n answers of 429 "Too many concurrent requests".
    static std::vector<CartesiaAnswer> rate_limits(std::size_t count) {
        return std::vector<CartesiaAnswer>(count,
                                           error(429, "Too many concurrent requests for this key"));
    }
};

struct CartesiaScript {
    // The key the client must present in the X-API-Key header.
    std::string api_key = "mock-cartesia-key";
    // One answer per request, in order; later requests are spoken.
    std::vector<CartesiaAnswer> answers;
    // Before each answer, a chunk and a "done" of some other context.
    bool foreign_chatter = false;

    // Pace: the first chunk after first_chunk_delay, then one every chunk_interval, each
    // carrying chunk_ms of audio.
    std::chrono::milliseconds first_chunk_delay{40};
    std::chrono::milliseconds chunk_interval{15};
    std::chrono::milliseconds chunk_ms{100};
};

struct CartesiaRequestSeen {
    std::string raw;
    std::string context_id;
    std::string transcript;
    std::string voice_id;
    bool continues = false;
    std::chrono::steady_clock::time_point arrived;
};

// The Cartesia TTS WebSocket on 127.0.0.1 (plain, or TLS with the given certificates). It
// checks the handshake and each request (key order, values, context ids), records what it
// saw and speaks each transcript as a tone (raw pcm_s16le, 24000 Hz, Base64 chunks). Any
// protocol fault it finds is listed in problems() and answered with an "error" reply.
class CartesiaSimulator {
public:
    explicit CartesiaSimulator(CartesiaScript script = {}, const TestCertificates* tls = nullptr);

    // "ws://127.0.0.1:<port>" (wss with TLS): the base address a client appends its path to.
    std::string url() const { return m_server.ws_url(""); }
    const std::string& api_key() const { return m_state->script.api_key; }

    std::vector<CartesiaRequestSeen> requests() const;
    std::vector<std::string> problems() const;
    std::size_t connections() const { return m_server.websocket_sessions().size(); }

    // The audio spoken for a transcript.
    static std::vector<std::int16_t> tone(std::string_view transcript);

    struct State {
        CartesiaScript script;
        mutable std::mutex mutex;
        std::vector<CartesiaRequestSeen> requests;
        std::vector<std::string> problems;
    };

private:
    std::shared_ptr<State> m_state;
    MockServer m_server;
};

} // namespace parlox::mockcloud
