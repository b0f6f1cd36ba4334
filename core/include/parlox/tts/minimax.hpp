#pragma once

#include "parlox/config/key_lookup.hpp"
#include "parlox/net/endpoint.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/tts/tts_session.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::tts {

inline constexpr std::string_view minimax_socket_path = "/ws/v1/t2a_v2";
inline constexpr std::string_view minimax_model = "speech-2.6-hd";
inline constexpr std::string_view minimax_default_voice = "male-qn-qingse";
inline constexpr std::uint32_t minimax_sample_rate = 24000;

struct MiniMaxOptions {
    // A base address set here ("wss://host[:port]"; ws:// for a local service) is the one
    // address tried; otherwise each of `hosts` in order, over wss://. The socket path is
    // appended either way.
    Endpoint endpoint;
    std::vector<std::string> hosts = default_hosts();
    // Opening the socket, then each of the two waits for the server's confirmation.
    Duration connect_timeout = std::chrono::seconds(15);
    Duration connected_wait = std::chrono::seconds(15);
    Duration task_started_wait = std::chrono::seconds(15);
    // The longest one event read waits.
    Duration read_wait = std::chrono::milliseconds(20);
    // Where the key came from; a refused key is named by it.
    std::optional<KeyOrigin> key_origin;

    // MiniMax's public API hosts, in the order they are tried: mainland first, then global.
    static std::vector<std::string> default_hosts();
    // The base addresses connect() tries, in order.
    std::vector<std::string> base_urls() const;
};

// The wire format, kept apart from the session so it can be checked on its own.
namespace minimax {

struct Event {
    enum class Kind { Ignored, Connected, Started, Audio, Finished, Failure };

    Kind kind = Kind::Ignored;
    std::string audio_hex; // Audio
    bool is_final = false; // Audio
    std::int64_t code = 0; // Failure
    std::string message;   // Failure

    bool operator==(const Event&) const = default;
};

// Reads one text frame: surrounding white space and a leading "data:" are dropped; an
// empty, non-JSON or unknown frame is Ignored.
Event parse_event(std::string_view frame);

// Compact JSON with every object's keys sorted.
std::string task_start_message(std::string_view voice, float speed, std::string_view language);
std::string task_continue_message(std::string_view text);
std::string task_finish_message();

// Hexadecimal PCM (little-endian 16-bit) to samples; an odd last byte is dropped.
Result<std::vector<std::int16_t>> decode_hex_audio(std::string_view hex);

// base + socket path, with "?GroupId=" when the group id is not blank.
Result<std::string> endpoint_address(std::string_view base_url, std::string_view group_id);

} // namespace minimax

// The MiniMax Speech streaming session: one synthesis task per connection, opened by the
// first request (which fixes voice, speed and language); every request adds its text.
// Connecting fails over across the configured hosts.
//
// Setting the environment variable ZMV_DEBUG_TTS prints debug lines to the error stream;
// they never show the key.
class MiniMaxSession final : public TtsSession {
public:
    MiniMaxSession(std::string api_key, std::string group_id, std::string language,
                   MiniMaxOptions options = {});

    std::string_view id() const override { return "minimax"; }
    std::uint32_t sample_rate() const override { return minimax_sample_rate; }
    Task<Status> connect() override;
    Task<Status> synthesize(TtsConfig config) override;
    Task<Result<std::optional<TtsChunk>>> next_chunk() override;
    Task<Status> finish() override;

    std::vector<std::string> base_urls() const { return m_options.base_urls(); }

private:
    enum class TaskState { None, Connected, Started, Finished };

    Task<Status> connect_to(std::string base_url);
    // Nothing when no frame arrived in time or the server closed the stream.
    Task<Result<std::optional<minimax::Event>>> read_event();
    Task<Status> send(std::string message);
    // Why the server turned the connection down.
    std::string refusal_text(const minimax::Event& event) const;
    void debug(std::string_view line) const;

    std::string m_api_key;
    std::string m_group_id;
    std::string m_language;
    MiniMaxOptions m_options;
    WebSocketClient m_client;
    std::optional<WebSocketConnection> m_connection;
    bool m_closed = false;
    TaskState m_task_state = TaskState::None;
    std::string m_pending_text;
    // A request was sent and its final chunk has not been handed out yet.
    bool m_request_open = false;
    bool m_debug = false;
};

} // namespace parlox::tts
