#pragma once

#include "parlox/mockcloud/certificates.hpp"
#include "parlox/net/http.hpp"
#include "parlox/net/url.hpp"
#include "parlox/runtime/task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mockcloud {

// What the server received: an HTTP request, or the handshake of a WebSocket.
struct Request {
    std::string method;
    std::string target;
    HttpHeaders headers;
    std::string body;

    // The target without its query.
    std::string path() const;
    // The target's query, decoded.
    QueryPairs query() const;
};

// How a reply's body is delimited on the wire.
enum class Framing { ContentLength, Chunked, UntilClose };

// Misbehaviour on purpose.
enum class Fault {
    None,
    CloseWithoutReply, // cut the connection instead of answering
    CloseMidBody,      // send the head and half of the body, then cut the connection
};

struct Reply {
    unsigned status = 200;
    std::string reason; // empty: the standard phrase
    HttpHeaders headers;
    std::string body;
    std::chrono::milliseconds delay{0}; // before anything is sent
    Framing framing = Framing::ContentLength;
    Fault fault = Fault::None;

    static Reply json(std::string body, unsigned status = 200);
    static Reply text(std::string body, unsigned status = 200,
                      std::string content_type = "text/plain; charset=utf-8");
    static Reply redirect(unsigned status, std::string location);
};

// Answers one request; runs on the server's thread.
using HttpHandler = std::function<Reply(const Request&)>;

struct WsFrame {
    enum class Kind { Text, Binary };
    Kind kind = Kind::Text;
    std::string data;

    static WsFrame text(std::string data) { return {Kind::Text, std::move(data)}; }
    static WsFrame binary(std::string data) { return {Kind::Binary, std::move(data)}; }
    bool operator==(const WsFrame&) const = default;
};

// The server's side of one WebSocket connection, handed to the handler. One receive and
// one send may be in flight at a time.
class WsPeer {
public:
    virtual ~WsPeer() = default;

    virtual const Request& handshake() const = 0;
    // The next data frame; nothing once the client closed or the connection broke.
    virtual Task<std::optional<WsFrame>> receive() = 0;
    // False when the connection is gone.
    virtual Task<bool> send_text(std::string text) = 0;
    virtual Task<bool> send_binary(std::string data) = 0;
    // The closing handshake.
    virtual Task<void> close(std::uint16_t code = 1000, std::string reason = {}) = 0;
    // A close frame, then the TCP connection is cut without waiting for the client's
    // answer, as some services end a stream.
    virtual Task<void> close_and_drop(std::uint16_t code = 1000, std::string reason = {}) = 0;
    // Cuts the TCP connection without a close frame.
    virtual void drop() = 0;
};

// Serves one WebSocket connection; when it returns, a still-open connection is closed
// normally. Runs on the server's thread.
using WsHandler = std::function<Task<void>(WsPeer&)>;

struct ServerOptions {
    HttpHandler http;                        // none: 404 for every request
    WsHandler websocket;                     // none: upgrades are answered like requests
    const TestCertificates* tls = nullptr;   // serve TLS with these when given
    std::string thread_name = "mock-server"; // tells the simulators' threads apart
};

// One WebSocket connection as the server saw it.
struct WsSession {
    Request handshake;
    std::vector<WsFrame> received;
    std::optional<std::uint16_t> close_code; // the client's close frame, once it came
};

// A scripted HTTP and WebSocket server on 127.0.0.1 with a port of the system's choice,
// running on its own thread from construction until destruction. Records everything the
// clients sent.
class MockServer {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit MockServer(ServerOptions options);
    ~MockServer();

    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
    std::string http_url(std::string_view path = "/") const;
    // "ws://127.0.0.1:<port>" (wss with TLS) followed by the path.
    std::string ws_url(std::string_view path = "/") const;

    // HTTP requests and WebSocket handshakes, in arrival order.
    std::vector<Request> requests() const;
    std::vector<WsSession> websocket_sessions() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A port on 127.0.0.1 with nothing listening, for refused connections.
std::uint16_t unused_port();

// A port on 127.0.0.1 whose connections complete (through the listen backlog) but are
// never answered: for connect and handshake time-outs.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();

    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::uint16_t port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Waits inside a handler.
Task<void> sleep_for(std::chrono::milliseconds duration);

} // namespace parlox::mockcloud
