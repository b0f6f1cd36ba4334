#pragma once

#include "parlox/net/http.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlox {

// What reading a WebSocket connection yields.
struct WsText {
    std::string text;
    bool operator==(const WsText&) const = default;
};
struct WsBinary {
    std::vector<std::uint8_t> data;
    bool operator==(const WsBinary&) const = default;
};
// The peer sent a close frame (code 1005 when it carried none).
struct WsClosed {
    std::uint16_t code = 1005;
    std::string reason;
    bool operator==(const WsClosed&) const = default;
};
// The stream ended without a close frame.
struct WsEnded {
    bool operator==(const WsEnded&) const = default;
};
// The transport failed.
struct WsFailed {
    std::string message;
    bool operator==(const WsFailed&) const = default;
};

// WsClosed, WsEnded and WsFailed are final: once one has been read, every later read
// yields it again.
using WsEvent = std::variant<WsText, WsBinary, WsClosed, WsEnded, WsFailed>;

bool is_final(const WsEvent& event);

struct WebSocketServerSide;

// An open WebSocket connection. A background reader takes frames off the socket into a
// bounded queue, so read(timeout) can give up after a few milliseconds without losing a
// frame that arrives later, and one task can read while another sends. Sends are
// serialised, so several tasks may send at once.
//
// Operations run on the awaiting task's executor and stop when that task is cancelled.
// Destroying the connection drops it at once (no close frame) and ends the reader; it
// must not outlive the run time whose executor opened it.
class WebSocketConnection {
public:
    struct State;

    WebSocketConnection(WebSocketConnection&&) noexcept;
    WebSocketConnection& operator=(WebSocketConnection&&) noexcept;
    ~WebSocketConnection();

    Task<Status> send_text(std::string text);
    Task<Status> send_binary(std::vector<std::uint8_t> data);

    // The next event, waiting as long as it takes. A caller that abandons this read may
    // lose a frame that arrived in that same instant; poll with read(timeout) instead.
    Task<WsEvent> read();
    // The next event, or nothing when none arrived within the timeout.
    Task<std::optional<WsEvent>> read(std::chrono::milliseconds timeout);

    // Sends a close frame and waits briefly for the peer's answer, then drops the
    // connection. Succeeds when the connection has already ended.
    Task<Status> close(std::uint16_t code = 1000, std::string reason = {});

private:
    friend class WebSocketClient;
    friend struct WebSocketServerSide;
    explicit WebSocketConnection(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

struct WebSocketOptions {
    // Resolution, TCP connect, TLS and the opening handshake; none: no limit. A server's
    // side of the handshake is always bounded (by this, else a few seconds).
    std::optional<std::chrono::milliseconds> connect_timeout;
    // A PEM file of CA certificates trusted in addition to the system's.
    std::string extra_ca_file;
    // A larger message fails the connection. Also the read-ahead limit in bytes.
    std::size_t max_message_bytes = std::size_t{16} * 1024 * 1024;
    // Frames read ahead before the reader waits for the consumer.
    std::size_t queue_capacity = 256;
};

struct WsConnectError {
    enum class Kind {
        InvalidRequest, // bad address or header; nothing was sent
        TimedOut,       // the connect time-out passed
        Failed,         // resolution, connection, TLS or handshake failed
    };
    Kind kind = Kind::Failed;
    std::string message;
};

// Opens WebSocket connections (ws:// and wss://), directly: proxies are not used. TLS
// peers are verified like HttpClient's. Copies share one configuration.
class WebSocketClient {
public:
    explicit WebSocketClient(WebSocketOptions options = {});

    // Headers are added to the opening handshake.
    Task<std::expected<WebSocketConnection, WsConnectError>>
    connect(std::string url, HttpHeaders headers = {}) const;

    struct Config;

private:
    std::shared_ptr<const Config> m_config;
};

} // namespace parlox
