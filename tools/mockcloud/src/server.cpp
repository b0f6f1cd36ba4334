#include "parlox/mockcloud/server.hpp"

#include "parlox/runtime/thread_name.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace parlox::mockcloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

namespace {

// Errors arrive as the first tuple element instead of as exceptions, so a lost client is an
// ordinary branch in each coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Copies the message into the plain record that handlers and tests see. Header fields are added
// one by one in message order, with the names spelled as the client sent them.
Request to_record(const http::request<http::string_body>& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    return request;
}

// Builds the status line and headers up to the blank line. An empty reason falls back to the
// standard phrase, so Reply::text("not found", 404) starts with "HTTP/1.1 404 Not Found"; with
// ContentLength framing it then announces 9 bytes.
std::string head_of(const Reply& reply, bool keep_alive) {
    std::string reason = reply.reason;
    if (reason.empty())
        reason = std::string(http::obsolete_reason(static_cast<http::status>(reply.status)));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    for (const auto& field : reply.headers)
        head += field.name + ": " + field.value + "\r\n";
    switch (reply.framing) {
    case Framing::ContentLength:
        // A Content-Length set by the handler wins, even if it differs from the body. The computed
        // one counts the whole body, also when CloseMidBody sends half, and that is how the client
        // can tell that bytes are missing.
        if (!reply.headers.contains("Content-Length"))
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        break;
    case Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Framing::UntilClose:
        // Without a length or chunks, only the close marks the end of the body. This changes the
        // local copy alone, so serve tests the framing again for itself.
        keep_alive = false;
        break;
    }
    if (!keep_alive)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

// The body as it goes on the wire, cut in half by CloseMidBody.
std::string body_of(const Reply& reply) {
    // Unchunked, a cut body of 10 bytes sends 5. Chunked, the cut falls between chunks: of 20
    // bytes, the pieces at 0 and 7 go out, and the one at 14 is past the half (10) and stops the
    // loop.
    bool cut = reply.fault == Fault::CloseMidBody;
    if (reply.framing != Framing::Chunked)
        return cut ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
    // Small chunks, so a client meets several of them.
    constexpr std::size_t chunk = 7;
    std::string out;
    for (std::size_t at = 0; at < reply.body.size(); at += chunk) {
        if (cut && at >= reply.body.size() / 2)
            return out;
        auto piece = reply.body.substr(at, chunk);
        char size[16];
        // The chunk size is written in hexadecimal, as HTTP/1.1 requires.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    // The zero chunk ends a complete body, and is all that an empty one sends. A cut body of 3
    // bytes goes out whole in its first chunk, so only the missing zero chunk shows the break.
    return cut ? out : out + "0\r\n\r\n";
}

// Both overloads reach the TCP socket, so template code can close a connection abruptly whether or
// not TLS lies on top.
tcp::socket& lowest(tcp::socket& socket) {
    return socket;
}
tcp::socket& lowest(TlsStream& stream) {
    return stream.next_layer();
}

// Ends a connection the way a well-behaved server does, so a body delimited by the
// close is read to its end (TLS needs its close_notify for that).
Task<void> shut(tcp::socket& socket) {
    boost::system::error_code ec;
    // Closes only the sending side, so the client reads end of file after the last byte. An error
    // means that the client has already gone, and is ignored.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
}

Task<void> shut(TlsStream& stream) {
    using namespace asio::experimental::awaitable_operators;
    // async_shutdown also waits for the client's close_notify, which may never come. Whichever
    // finishes first cancels the other, so this takes one second at most.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
    co_await (stream.async_shutdown(use_tuple) || timer.async_wait(use_tuple));
}

} // namespace

struct MockServer::Impl {
    explicit Impl(ServerOptions server_options) : options(std::move(server_options)) {
        // The certificates are read only here. Later code asks whether the tls context exists, not
        // the options.
        if (options.tls) {
            tls.emplace(asio::ssl::context::tls_server);
            const auto& chain = options.tls->certificate_chain();
            const auto& key = options.tls->private_key();
            tls->use_certificate_chain(asio::buffer(chain));
            tls->use_private_key(asio::buffer(key), asio::ssl::context::pem);
        }
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        // Port 0 lets the system choose a free port, so several servers can run side by side.
        acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
        // Kept as a plain value, so port() can be called from other threads without touching the
        // acceptor that the io thread is using.
        port = acceptor.local_endpoint().port();
    }

    void record(Request request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
    }

    // Records the handshake twice, as a request and as the start of a session. The result is an
    // index, which stays valid because sessions are only appended; a reference could dangle once
    // the vector grows.
    std::size_t open_session(const Request& handshake) {
        std::lock_guard lock(mutex);
        requests.push_back(handshake);
        sessions.push_back({handshake, {}, std::nullopt});
        return sessions.size() - 1;
    }

    void record_frame(std::size_t session, WsFrame frame) {
        std::lock_guard lock(mutex);
        sessions[session].received.push_back(std::move(frame));
    }

    void record_close(std::size_t session, std::uint16_t code) {
        std::lock_guard lock(mutex);
        sessions[session].close_code = code;
    }

    Task<void> accept_loop();
    template <class Stream> Task<void> serve(Stream stream);
    template <class Stream>
    Task<void> serve_websocket(Stream stream, http::request<http::string_body> message);

    ServerOptions options;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::vector<WsSession> sessions;
    // The TLS context outlives the io_context and with it every stream that uses it.
    std::optional<asio::ssl::context> tls;
    // Coroutines still suspended at shutdown are destroyed with io. It is declared after the
    // options, mutex and records they refer to, so those are still alive at that point.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;
};

namespace {

// The server's end of one WebSocket connection, given to the handler by reference. It records what
// it receives under its session index and works the same over TCP and TLS.
template <class Stream> class Peer final : public WsPeer {
public:
    Peer(MockServer::Impl& server, Stream stream, Request handshake, std::size_t session)
        : m_server(server), m_handshake(std::move(handshake)), m_session(session),
          m_ws(std::move(stream)) {}

    const Request& handshake() const override { return m_handshake; }

    // Returns nothing once no further message can be read. The close code is recorded only when
    // the client completed a closing handshake; after a broken connection the session keeps an
    // empty close_code.
    Task<std::optional<WsFrame>> receive() override {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws.async_read(buffer, use_tuple);
        if (ec) {
            if (ec == websocket::error::closed)
                m_server.record_close(m_session, static_cast<std::uint16_t>(m_ws.reason().code));
            co_return std::nullopt;
        }
        auto frame = m_ws.got_text() ? WsFrame::text(beast::buffers_to_string(buffer.cdata()))
                                     : WsFrame::binary(beast::buffers_to_string(buffer.cdata()));
        // Recorded before the handler sees the frame, so a test that gets an answer to a message
        // will also find that message in the session.
        m_server.record_frame(m_session, frame);
        co_return frame;
    }

    Task<bool> send_text(std::string text) override { return send(false, std::move(text)); }
    Task<bool> send_binary(std::string data) override { return send(true, std::move(data)); }

    Task<void> close(std::uint16_t code, std::string reason) override {
        // serve_websocket closes after every handler that returns normally, so a handler may
        // already have closed the connection itself.
        if (!m_ws.is_open())
            co_return;
        // Bounded, so a client that never answers cannot hold the server up.
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(2));
        co_await (m_ws.async_close(
                      websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                      use_tuple) ||
                  timer.async_wait(use_tuple));
    }

    // Sends the close frame and then closes the socket at once, so the client's own close frame is
    // never read. With code 1000 and no reason the frame is 88 02 03 E8: final close frame, two
    // payload bytes, then the code with its high byte first.
    Task<void> close_and_drop(std::uint16_t code, std::string reason) override {
        // Written by hand below the WebSocket layer, which would wait for the answer: an
        // unmasked close frame with its code and reason (short enough for one length byte).
        std::string frame{'\x88', static_cast<char>(2 + reason.size()),
                          static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        frame += reason;
        // The next layer is the TLS stream when there is one, so the handwritten frame is still
        // encrypted as the client expects.
        co_await asio::async_write(m_ws.next_layer(), asio::buffer(frame), use_tuple);
        drop();
    }

    // Closes the TCP socket with neither a WebSocket close frame nor a TLS close_notify, so to the
    // client it looks like a lost connection.
    void drop() override {
        boost::system::error_code ec;
        lowest(m_ws.next_layer()).close(ec);
    }

    websocket::stream<Stream>& stream() { return m_ws; }

private:
    // The text or binary mode belongs to the stream and must be set before each write. data is
    // taken by value, which keeps the bytes alive while the write is suspended. False means that
    // the connection is closed or the write failed.
    Task<bool> send(bool binary, std::string data) {
        if (!m_ws.is_open())
            co_return false;
        m_ws.binary(binary);
        auto [ec, size] = co_await m_ws.async_write(asio::buffer(data), use_tuple);
        co_return !ec;
    }

    MockServer::Impl& m_server;
    Request m_handshake;
    std::size_t m_session;
    websocket::stream<Stream> m_ws;
};

} // namespace

Task<void> MockServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec)
            co_return;
        // Failure to set the option lands in ec and is ignored, since it affects only timing.
        socket.set_option(tcp::no_delay(true), ec);
        if (!tls) {
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
            continue;
        }
        // The lambda captures nothing on purpose: a coroutine keeps its parameters but not its
        // closure, and this closure is gone after the iteration. The handshake has its own
        // coroutine so that a slow client does not delay the next accept.
        auto handshake = [](Impl* self, TlsStream stream) -> Task<void> {
            auto [error] =
                co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
            // A client that rejects the certificate ends here.
            if (!error)
                co_await self->serve(std::move(stream));
        };
        asio::co_spawn(io, handshake(this, TlsStream(std::move(socket), *tls)), asio::detached);
    }
}

// Answers requests on one connection until the client leaves, a reply ends it or it becomes a
// WebSocket. Returning destroys the stream and so closes the socket.
template <class Stream> Task<void> MockServer::Impl::serve(Stream stream) {
    // Lives outside the loop because a read may already take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each round needs a new one, with its limit set
        // again.
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        auto [ec, size] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (ec)
            co_return;
        auto message = parser.release();
        // Without a WebSocket handler an upgrade request is treated like any other. With one, the
        // stream is moved away and must not be used here afterwards.
        if (websocket::is_upgrade(message) && options.websocket) {
            co_await serve_websocket(std::move(stream), std::move(message));
            co_return;
        }
        Request request = to_record(message);
        // Recorded before the handler runs, so a request also shows up when its handler throws or
        // its reply is withheld.
        record(request);

        Reply reply;
        try {
            reply = options.http ? options.http(request) : Reply::text("not found", 404);
        } catch (const std::exception& error) {
            reply = Reply::text(std::string("handler failed: ") + error.what(), 500);
        }
        if (reply.delay.count() > 0) {
            // Only this connection waits; the thread goes on serving the others.
            asio::steady_timer timer(io, reply.delay);
            co_await timer.async_wait(use_tuple);
        }
        if (reply.fault == Fault::CloseWithoutReply)
            co_return;
        bool keep_alive = message.keep_alive() && reply.fault == Fault::None;
        std::string wire = head_of(reply, keep_alive) + body_of(reply);
        auto [write_error, written] =
            co_await asio::async_write(stream, asio::buffer(wire), use_tuple);
        // A faulty reply ends without shut, so over TLS the client misses the close_notify too and
        // can see that the data was truncated.
        if (write_error || reply.fault != Fault::None)
            co_return;
        if (!keep_alive || reply.framing == Framing::UntilClose) {
            co_await shut(stream);
            co_return;
        }
    }
}

// Runs one upgraded connection. The peer lives in this coroutine, so the reference given to the
// handler is valid until the task it returned has finished.
template <class Stream>
Task<void> MockServer::Impl::serve_websocket(Stream stream,
                                             http::request<http::string_body> message) {
    Request handshake = to_record(message);
    // The session is opened before the upgrade is accepted, so a handshake that fails afterwards
    // still leaves an entry without frames.
    auto session = open_session(handshake);
    Peer<Stream> peer(*this, std::move(stream), std::move(handshake), session);
    auto [ec] = co_await peer.stream().async_accept(message, use_tuple);
    if (ec)
        co_return;
    try {
        co_await options.websocket(peer);
    } catch (const std::exception&) {
        // A handler that throws breaks the connection without a close frame; one that returns gets
        // the normal close with code 1000 below.
        peer.drop();
        co_return;
    }
    co_await peer.close(1000, {});
}

Reply Reply::json(std::string body, unsigned status) {
    Reply reply;
    reply.status = status;
    reply.headers.set("Content-Type", "application/json");
    reply.body = std::move(body);
    return reply;
}

Reply Reply::text(std::string body, unsigned status, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.headers.set("Content-Type", std::move(content_type));
    reply.body = std::move(body);
    return reply;
}

Reply Reply::redirect(unsigned status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headers.set("Location", std::move(location));
    return reply;
}

std::string Request::path() const {
    // When there is no "?", find gives npos and substr returns the whole target; "/a?b=1" gives
    // "/a".
    return target.substr(0, target.find('?'));
}

QueryPairs Request::query() const {
    auto question = target.find('?');
    return question == std::string::npos
               ? QueryPairs{}
               : form_urldecode(std::string_view(target).substr(question + 1));
}

MockServer::MockServer(ServerOptions options) {
    try {
        m_impl = std::make_unique<Impl>(std::move(options));
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("the mock server cannot listen: ") + error.what());
    }
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] {
        name_this_thread(impl->options.thread_name);
        impl->io.run();
    });
}

MockServer::~MockServer() {
    // Stopping makes run() return without waiting for open connections. The join then ensures that
    // no coroutine is running when m_impl is destroyed.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::uint16_t MockServer::port() const {
    return m_impl->port;
}

// The path is appended as given, so it needs its own leading slash; an empty one gives the bare
// origin.
std::string MockServer::http_url(std::string_view path) const {
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

std::string MockServer::ws_url(std::string_view path) const {
    return std::string(m_impl->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

std::vector<Request> MockServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<WsSession> MockServer::websocket_sessions() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->sessions;
}

// The system picks the port, and the acceptor closes on return. The number is therefore not
// reserved, only free at the time of the call.
std::uint16_t unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Listens but never accepts, and nothing runs its io_context. The system still completes TCP
// connections into the backlog, so a client connects and then waits for bytes that do not come.
struct SilentServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

SilentServer::SilentServer() : m_impl(std::make_unique<Impl>()) {}

SilentServer::~SilentServer() = default;

std::uint16_t SilentServer::port() const {
    return m_impl->acceptor.local_endpoint().port();
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
    // The timer uses the executor of the awaiting coroutine, so a handler can pause without
    // blocking the server's thread.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

} // namespace parlox::mockcloud
