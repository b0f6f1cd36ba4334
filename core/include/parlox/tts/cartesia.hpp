#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/tts/tts_session.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parlox::tts {

inline constexpr std::string_view cartesia_base_url = "wss://api.cartesia.ai";
inline constexpr std::string_view cartesia_socket_path = "/tts/websocket";
inline constexpr std::string_view cartesia_version = "2025-04-16";
inline constexpr std::string_view cartesia_model = "sonic-3.6";
inline constexpr std::string_view cartesia_default_voice = "228fca29-3a0a-435c-8728-5cb483251068";

struct CartesiaOutputFormat {
    std::string container = "raw";
    std::string encoding = "pcm_s16le";
    std::uint32_t sample_rate = 24000;
};

struct CartesiaVoice {
    std::string mode;
    std::string id;

    static CartesiaVoice by_id(std::string id) { return {"id", std::move(id)}; }
};

// What a session sends with every request.
struct CartesiaConfig {
    std::string model_id{cartesia_model};
    std::string language;
    CartesiaOutputFormat output_format;
    // Sent as "generation_config"; every request sets "speed".
    std::map<std::string, double> generation;
    Duration connect_timeout = std::chrono::seconds(15);
};

// Where the session connects and how it paces itself.
struct CartesiaOptions {
    // The service's base address ("wss://host[:port]"; ws:// for a local service); the
    // socket path is appended.
    Endpoint endpoint;
    // The longest one read waits.
    Duration read_wait = std::chrono::milliseconds(5);
    // Back-off before each retry of a rate-limited request.
    std::array<Duration, 3> retry_delays{std::chrono::milliseconds(250),
                                         std::chrono::milliseconds(600),
                                         std::chrono::milliseconds(1200)};
};

// The wire format, kept apart from the session so it can be checked on its own.
namespace cartesia {

// "zmv-" + nanoseconds since 1970 (hex, at least 16 digits) + "-" + a process-wide counter
// (hex, at least 8 digits).
std::string make_context_id();

// One request: keys in the order the service documents them, compact.
std::string request_message(const CartesiaConfig& config, const CartesiaVoice& voice,
                            std::string_view context_id, const TtsConfig& request);

// base + socket path + "?cartesia_version=...". The key travels in a header instead.
std::string endpoint_address(const Endpoint& endpoint);

struct Reply {
    std::optional<std::string> context_id;
    std::string type;
    std::optional<std::string> data; // set only when "data" is a string
    std::string message;             // "message", "error" or "title"; else "未知错误"
    std::uint64_t status = 0;        // "status_code" when a non-negative integer

    bool operator==(const Reply&) const = default;
};

// Fails with the parser's reason when the text is not a JSON object.
Result<Reply> parse_reply(std::string_view text);

// "concurrency", "too many" or "rate limit" in any letter case.
bool is_rate_limited(std::string_view message);

} // namespace cartesia

// The Cartesia Sonic streaming session. Requests of one utterance may share a generation
// context (TtsConfig::continuation); a rate limit before a request's first audio is
// retried on a fresh context after a short back-off.
class CartesiaSession final : public TtsSession {
public:
    CartesiaSession(std::string api_key, CartesiaConfig config, CartesiaVoice default_voice,
                    CartesiaOptions options = {});

    std::string_view id() const override { return "cartesia"; }
    std::uint32_t sample_rate() const override { return m_config.output_format.sample_rate; }
    Task<Status> connect() override;
    Task<Status> synthesize(TtsConfig config) override;
    Task<Result<std::optional<TtsChunk>>> next_chunk() override;
    Task<Status> finish() override;

    const CartesiaVoice& default_voice() const { return m_default_voice; }
    const std::string& context_id() const { return m_context_id; }

private:
    Task<Status> send_pending();
    Task<Result<std::optional<TtsChunk>>> handle_error(cartesia::Reply reply);

    CartesiaConfig m_config;
    CartesiaVoice m_default_voice;
    std::string m_api_key;
    CartesiaOptions m_options;
    WebSocketClient m_client;
    std::optional<WebSocketConnection> m_connection;
    std::string m_context_id;
    std::optional<TtsConfig> m_pending;
    bool m_continuing = false;
    bool m_fresh_context = false;
    std::size_t m_retries = 0;
};

} // namespace parlox::tts
