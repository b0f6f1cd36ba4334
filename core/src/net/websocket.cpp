// The WebSocket client and the server's side of a connection; the one Beast translation
// unit of them.
#include "parlox/net/websocket.hpp"
#include "parlox/net/websocket_server.hpp"

#include "parlox/net/replay.hpp"
#include "parlox/net/text.hpp"
#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/time.hpp"
#include "transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>

namespace parlox {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace net_detail;

namespace {

// Makes an Asio operation return its error code in a tuple instead of throwing it, so the code
// below can tell a close, an end and a failure apart.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view user_agent = "Parlox/0.1";
// A refused upgrade's body is quoted up to this many characters.
constexpr std::size_t refusal_excerpt_chars = 200;
// How long close() waits for the peer to answer the close frame.
constexpr std::chrono::seconds close_wait{3};

// Leaves out 1004 to 1006 and 1015, which must not be sent in a close frame, and the unassigned
// ranges. 1005 still turns up on the reading side, where final_event_for() uses it for a close
// without a code.
bool is_valid_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

} // namespace

// Everything of a connection lives on its strand: the reader, sends, reads and close.
// The frame queue is guarded by the wait core's mutex all the same, as the run time's
// wait lists require.
struct WebSocketConnection::State : detail::WaitCore {
    State(Strand executor, std::size_t queue_capacity, std::size_t queue_bytes)
        : strand(executor), capacity(queue_capacity), byte_budget(queue_bytes) {}
    virtual ~State() = default;

    // Sends one frame, which the caller keeps alive; the caller holds the write lock.
    virtual Task<Status> write(bool binary, asio::const_buffer data) = 0;
    // The closing handshake, bounded; the caller holds the write lock.
    virtual Task<Status> close_handshake(std::uint16_t code, std::string reason) = 0;
    // Cuts the connection at once.
    virtual void drop() = 0;

    // push() adds this and take() subtracts it for the same event, so queued_bytes returns to zero
    // when the queue is empty. Only frames are queued; the final event is kept apart and counts
    // nothing.
    static std::size_t payload_size(const WsEvent& event) {
        if (auto text = std::get_if<WsText>(&event))
            return text->text.size();
        if (auto binary = std::get_if<WsBinary>(&event))
            return binary->data.size();
        return 0;
    }

    // These two run with the mutex held.
    bool full() const { return events.size() >= capacity || queued_bytes >= byte_budget; }
    bool has_event() const { return !events.empty() || final_event.has_value(); }

    void push(WsEvent event) {
        std::lock_guard lock(mutex);
        queued_bytes += payload_size(event);
        events.push_back(std::move(event));
        readable.wake_all();
    }

    void finish(WsEvent event) {
        std::lock_guard lock(mutex);
        // The first final event stays, so a later one cannot change how the connection is said to
        // have ended.
        if (!final_event)
            final_event = std::move(event);
        readable.wake_all();
    }

    std::optional<WsEvent> take() {
        std::lock_guard lock(mutex);
        // Queued frames go out before the final event, so data that came in ahead of a close is
        // still delivered.
        if (!events.empty()) {
            auto event = std::move(events.front());
            events.pop_front();
            queued_bytes -= payload_size(event);
            space.wake_all();
            return event;
        }
        // This is a copy that leaves final_event set: once the connection has ended, each further
        // read gets the same answer at once instead of waiting for a frame that cannot come.
        return final_event;
    }

    // Marks the connection dropped and releases a reader that waits for room.
    void mark_dropped() {
        std::lock_guard lock(mutex);
        // Set under the mutex because the reader's wait condition depends on it. It is written
        // only on the strand, which is why code running there may read it without the lock.
        dropped = true;
        space.wake_all();
    }

    Strand strand;
    // The queue holds at most this many frames, or stops taking more once it holds this
    // many bytes, whichever comes first.
    std::size_t capacity;
    // Checked before a read and not against the size of the next frame, so the queue may go over
    // this by one frame: with a budget of 10 and 9 bytes queued, another frame is still taken.
    std::size_t byte_budget;
    std::size_t queued_bytes = 0;
    std::deque<WsEvent> events;
    std::optional<WsEvent> final_event;
    detail::WaitList readable; // the reader queued something
    detail::WaitList space;    // the consumer took something, or the connection was dropped
    AsyncMutex write_lock;     // held while a write or close runs
    bool dropped = false;
};

// Built once by the client and then shared read-only by its connection attempts. A null tls means
// that no context could be made, and tls_error says why; plain "ws" connections work all the same.
struct WebSocketClient::Config {
    WebSocketOptions options;
    std::shared_ptr<asio::ssl::context> tls;
    std::string tls_error;
};

namespace {

using State = WebSocketConnection::State;

template <class Stream> struct StreamState final : State {
    StreamState(Strand executor, const WebSocketOptions& options, Stream stream)
        : State(executor, options.queue_capacity, options.max_message_bytes),
          ws(std::move(stream)) {}

    Task<Status> write(bool binary, asio::const_buffer data) override {
        if (dropped || !ws.is_open())
            co_return fail("the connection is closed");
        ws.binary(binary);
        auto [ec, size] = co_await ws.async_write(data, use_tuple);
        if (ec)
            co_return fail("sending failed: " + describe(ec));
        co_return Status{};
    }

    Task<Status> close_handshake(std::uint16_t code, std::string reason) override {
        if (dropped || !ws.is_open()) {
            drop();
            co_return Status{};
        }
        auto closed = co_await with_timeout(close_wait, send_close(code, std::move(reason)));
        // The connection is cut whether the peer answered, failed or let close_wait pass. A
        // timeout leaves closed empty and counts as a successful close, because nothing remains
        // open.
        drop();
        if (closed) {
            auto ec = *closed;
            // These codes mean that the peer has closed or hung up, which is what the caller asked
            // for, so they are no failure.
            if (ec && ec != websocket::error::closed && ec != asio::error::eof &&
                ec != asio::ssl::error::stream_truncated)
                co_return fail("closing failed: " + describe(ec));
        }
        co_return Status{};
    }

    // Our close frame and the wait for the peer's.
    Task<boost::system::error_code> send_close(std::uint16_t code, std::string reason) {
        // The reason must fit a control frame. WebSocketConnection::close() checks its length and
        // the code before they get here.
        websocket::close_reason frame(static_cast<websocket::close_code>(code), reason);
        auto [ec] = co_await ws.async_close(frame, use_tuple);
        co_return ec;
    }

    void drop() override {
        // Runs on the strand and may be called again: close_handshake() drops the connection, and
        // the destructor of WebSocketConnection later does so once more.
        if (dropped)
            return;
        // This comes before the socket is closed, so a reader waiting for room wakes to find the
        // connection dropped. A reader inside async_read() is ended by the close instead.
        mark_dropped();
        // For TLS this is the TCP socket below it, so the cut happens without a TLS shutdown,
        // which could wait for the peer.
        auto& layer = beast::get_lowest_layer(ws);
        boost::system::error_code ec;
        // The in-memory stream of a replay closes without an error code.
        if constexpr (requires { layer.close(ec); })
            layer.close(ec);
        else
            layer.close();
    }

    WsEvent final_event_for(const boost::system::error_code& ec) const {
        const auto& reason = ws.reason();
        // Once the peer's close frame has arrived, it is what happened, however the
        // teardown after it went: a close we started ends a pending read with
        // operation_aborted, and a peer that cuts the connection without waiting for our
        // answer makes the teardown fail (ENOTCONN, a reset).
        bool peer_closed =
            ec == websocket::error::closed || reason.code != websocket::close_code::none;
        if (peer_closed) {
            auto code = static_cast<std::uint16_t>(reason.code);
            // A close frame may carry no code, which Beast reports as 0. It is passed on as 1005,
            // the code reserved for that case.
            return WsClosed{code == 0 ? std::uint16_t{1005} : code,
                            std::string(reason.reason.data(), reason.reason.size())};
        }
        // Without a close frame from the peer, an end of stream, a truncated TLS stream and our
        // own drop() all count as a plain end. Other errors, such as a message over the size
        // limit, become WsFailed.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
            ec == asio::error::operation_aborted)
            return WsEnded{};
        return WsFailed{describe(ec)};
    }

    websocket::stream<Stream> ws;
};

// Takes frames off the socket into the queue until the connection ends; waits while
// the queue is full so a slow consumer holds the peer back instead of growing memory.
template <class Stream> Task<void> read_frames(std::shared_ptr<StreamState<Stream>> state) {
    // Must also hold once the connection is dropped; otherwise a reader facing a full queue that
    // nobody empties would wait forever and keep the state alive through its shared pointer.
    auto room_or_dropped = [&state] {
        return !state->full() || state->dropped;
    };
    for (;;) {
        co_await detail::wait_until(state, state->space, room_or_dropped);
        if (state->dropped) {
            // No read is pending here to report an error, so the final event is set by hand.
            // Without it, a caller waiting in next_event() would not wake.
            state->finish(WsEnded{});
            co_return;
        }
        // async_read() completes with one whole message, however many frames it came in, so a
        // fresh buffer for each round holds exactly that message.
        beast::flat_buffer buffer;
        auto [ec, size] = co_await state->ws.async_read(buffer, use_tuple);
        if (ec) {
            state->finish(state->final_event_for(ec));
            co_return;
        }
        auto data = buffer.cdata();
        // Describes the message just read, so it has to be asked before the next async_read().
        if (state->ws.got_text()) {
            state->push(WsText{beast::buffers_to_string(data)});
        } else {
            // A flat_buffer keeps its content in one contiguous block, so a single pointer and
            // size cover the whole message.
            auto bytes = static_cast<const std::uint8_t*>(data.data());
            state->push(WsBinary{std::vector<std::uint8_t>(bytes, bytes + data.size())});
        }
    }
}

// Message size and handshake time limits; no idle limit and no pings of our own: the
// protocols spoken here keep their connections busy or close them.
template <class Stream>
void limit_connection(websocket::stream<Stream>& ws, std::size_t max_message_bytes,
                      std::chrono::milliseconds handshake) {
    ws.read_message_max(max_message_bytes);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = handshake;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

template <class Stream>
Task<Result<std::shared_ptr<State>>> upgrade(Strand strand, WebSocketOptions options, Stream stream,
                                             Url url, HttpHeaders headers) {
    auto state = std::make_shared<StreamState<Stream>>(strand, options, std::move(stream));
    auto& ws = state->ws;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& field : headers)
            request.erase(field.name);
        for (const auto& field : headers)
            request.insert(field.name, field.value);
        if (!headers.contains("User-Agent"))
            request.set(beast::http::field::user_agent, user_agent);
    }));
    websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, url.host_header(), url.target(), use_tuple);
    if (ec == websocket::error::upgrade_declined) {
        HttpResponse declined;
        declined.status = response.result_int();
        declined.reason = std::string(response.reason());
        // The refusal may echo the request's credentials back.
        auto secrets = headers.credentials();
        std::string message = "the server refused the WebSocket upgrade: " +
                              service_text(declined.status_line(), secrets);
        if (!response.body().empty())
            message += ": " + service_text(response.body(), secrets, refusal_excerpt_chars);
        co_return fail(message);
    }
    if (ec)
        co_return fail("the WebSocket handshake with " +
                       endpoint_text(url.host, url.effective_port()) + " failed: " + describe(ec));

    limit_connection(ws, options.max_message_bytes, close_wait);
    asio::co_spawn(strand, read_frames(state), asio::detached);
    co_return std::shared_ptr<State>(state);
}

Task<Result<std::shared_ptr<State>>> accept_upgrade(Strand strand, WebSocketOptions options,
                                                    tcp::socket socket, std::string head) {
    auto state = std::make_shared<StreamState<tcp::socket>>(strand, options, std::move(socket));
    auto& ws = state->ws;
    // Set before the handshake, so a client that never finishes it cannot hold the
    // connection; the closing handshake then waits as long as a client's does.
    limit_connection(ws, options.max_message_bytes, options.connect_timeout.value_or(close_wait));
    auto [ec] = co_await ws.async_accept(asio::buffer(head), use_tuple);
    if (ec)
        co_return fail("the WebSocket upgrade failed: " + describe(ec));
    limit_connection(ws, options.max_message_bytes, close_wait);
    asio::co_spawn(strand, read_frames(state), asio::detached);
    co_return std::shared_ptr<State>(state);
}

// Goes through the layers in order: TCP, then TLS for "wss", then the upgrade. A failure returns
// at once, and the socket closes as its owner goes out of scope.
Task<Result<std::shared_ptr<State>>> open(std::shared_ptr<const WebSocketClient::Config> config,
                                          Strand strand, Url url, HttpHeaders headers) {
    auto socket = co_await connect_tcp(url.host, url.effective_port());
    if (!socket)
        co_return fail(socket.error());
    if (!url.is_secure())
        co_return co_await upgrade(strand, config->options, std::move(*socket), std::move(url),
                                   std::move(headers));
    // Looked at only for a secure URL, so a bad CA file fails "wss" connections with its own
    // message and leaves "ws" ones alone.
    if (!config->tls)
        co_return fail(config->tls_error);
    auto tls = co_await start_tls(std::move(*socket), *config->tls, url.host);
    if (!tls)
        co_return fail(tls.error());
    co_return co_await upgrade(strand, config->options, std::move(*tls), std::move(url),
                               std::move(headers));
}

// Puts one time limit around name lookup, TCP, TLS and upgrade together, and sorts the outcome
// into the error kinds callers see. config is held by value, so the options outlive a client
// destroyed while connecting.
Task<std::expected<std::shared_ptr<State>, WsConnectError>>
open_within_limit(std::shared_ptr<const WebSocketClient::Config> config, Strand strand, Url url,
                  HttpHeaders headers) {
    using Error = WsConnectError;
    // Built first because url is moved into open() below, while the timeout message still needs
    // the host and port.
    std::string where = endpoint_text(url.host, url.effective_port());
    try {
        auto state = co_await within(config->options.connect_timeout,
                                     open(config, strand, std::move(url), std::move(headers)));
        // state has two layers: an empty optional means that the limit passed, and an error in the
        // Result inside means that open() failed. Only past both checks does "**state" name the
        // connection.
        if (!state)
            co_return std::unexpected(
                Error{Error::Kind::TimedOut, "connecting to " + where + " timed out"});
        if (!*state)
            co_return std::unexpected(Error{Error::Kind::Failed, state->error()});
        co_return std::move(**state);
    } catch (const std::exception& error) {
        co_return std::unexpected(
            Error{Error::Kind::Failed, std::string("connecting failed: ") + error.what()});
    }
}

// A cancelled wait for the lock ends these with operation_aborted, which the caller's
// on_connection_strand turns into its fallback. The frame owns the payload until it is
// written, so a binary one is sent from the caller's bytes as they are.
template <class Payload>
Task<Status> send_frame(std::shared_ptr<State> state, bool binary, Payload data) {
    auto turn = co_await state->write_lock.lock();
    co_return co_await state->write(binary, asio::buffer(data));
}

Task<Status> close_connection(std::shared_ptr<State> state, std::uint16_t code,
                              std::string reason) {
    // Taking the same lock lets a frame that is being sent finish before the close frame. Sends
    // that get their turn later find the connection dropped and fail.
    auto turn = co_await state->write_lock.lock();
    co_return co_await state->close_handshake(code, std::move(reason));
}

// The next frame or the final event; nothing when `limit` passes first. Frames stay in the
// queue until take() hands them out, so giving up on the wait never loses one.
Task<std::optional<WsEvent>> next_event(std::shared_ptr<State> state,
                                        std::optional<Duration> limit) {
    // The queue is looked at before the limit, so a limit of zero or less works as a poll: it
    // returns a waiting frame, or nothing, without suspending.
    if (auto event = state->take())
        co_return event;
    if (limit && *limit <= Duration::zero())
        co_return std::nullopt;
    auto arrived = [&state] {
        return state->has_event();
    };
    auto wait = detail::wait_until(state, state->readable, arrived);
    // Without a limit the wait ends only by an event or by cancellation. The reader sets a final
    // event whenever it stops, so the end of the connection wakes this too.
    if (!limit)
        co_await std::move(wait);
    else if (!co_await with_timeout(*limit, std::move(wait)))
        co_return std::nullopt;
    co_return state->take();
}

// Runs op on the connection's strand; an exception (the run time going away, a
// cancellation) becomes the fallback value. A caller already on that strand (the task
// that opened the connection) runs op itself: a hop there and back for every frame sent
// or polled would be two hand-overs through the scheduler and a spawned task each time.
// A caller that is being cancelled still takes the hop, so op starts afresh as before.
template <class T>
Task<T> on_connection_strand(std::shared_ptr<State> state, Task<T> op, T fallback) {
    try {
        if (state->strand.running_in_this_thread() &&
            !is_cancelled(co_await asio::this_coro::cancellation_state))
            co_return co_await std::move(op);
        co_return co_await on_strand(state->strand, std::move(op));
    } catch (const std::exception&) {
        co_return fallback;
    }
}

using TestStream = beast::test::stream;

// The server's side of a replay: accepts the upgrade, sends the bytes as they are and hangs
// up.
Task<void> replay_server(std::shared_ptr<websocket::stream<TestStream>> peer, std::string bytes) {
    auto [accepted] = co_await peer->async_accept(use_tuple);
    // Writing to the layer under the WebSocket stream skips its framing, so the client's parser
    // meets the bytes exactly as given, malformed ones included.
    if (!accepted)
        co_await asio::async_write(peer->next_layer(), asio::buffer(bytes), use_tuple);
    // Closes even when the accept failed, so the client sees an end of stream and the replay can
    // finish.
    peer->next_layer().close();
}

// Takes the same path as a real connection, through upgrade(), the reader and next_event(), so a
// replay yields the events a caller would get. The URL only fills in the request; the bytes travel
// through memory.
Task<void> replay_client(Strand strand, std::shared_ptr<TestStream> stream,
                         std::shared_ptr<std::vector<WsEvent>> events) {
    // Built before the co_await: g++ 12 miscompiles temporaries inside one.
    auto url = Url::parse("ws://127.0.0.1/");
    WebSocketOptions options;
    HttpHeaders headers;
    auto state = co_await upgrade(strand, std::move(options), std::move(*stream), std::move(*url),
                                  std::move(headers));
    if (!state) {
        events->push_back(WsFailed{state.error()});
        co_return;
    }
    // As WebSocketConnection::read() takes them.
    for (;;) {
        auto event = co_await on_connection_strand(*state, next_event(*state, std::nullopt),
                                                   std::optional<WsEvent>());
        if (!event)
            co_return;
        // Asked before the event is moved into the list. Stopping at the final event matters
        // because take() would hand it out again without end.
        bool last = is_final(*event);
        events->push_back(std::move(*event));
        if (last)
            co_return;
    }
}

} // namespace

std::vector<WsEvent> replay_websocket_frames(std::string_view bytes) {
    asio::io_context context;
    auto client = std::make_shared<TestStream>(context);
    auto server = std::make_shared<websocket::stream<TestStream>>(context);
    // The two streams have to be joined before either coroutine runs, as the handshake already
    // needs both ends.
    client->connect(server->next_layer());
    auto events = std::make_shared<std::vector<WsEvent>>();
    asio::co_spawn(context, replay_server(server, std::string(bytes)), asio::detached);
    asio::co_spawn(
        context,
        replay_client(Strand(asio::any_io_executor(context.get_executor())), client, events),
        asio::detached);
    // Runs both coroutines and the reader on this thread and returns when no work is left, so the
    // list is complete when it is moved out below.
    context.run();
    return std::move(*events);
}

// Makes the connections accept_websocket hands out.
struct WebSocketServerSide {
    static WebSocketConnection connection(std::shared_ptr<WebSocketConnection::State> state) {
        return WebSocketConnection(std::move(state));
    }
};

Task<Result<WebSocketConnection>> accept_websocket(tcp::socket socket, std::string head,
                                                   WebSocketOptions options) {
    if (options.queue_capacity == 0)
        options.queue_capacity = 1;
    auto strand = asio::make_strand(socket.get_executor());
    try {
        auto state = co_await on_strand(
            strand, accept_upgrade(strand, std::move(options), std::move(socket), std::move(head)));
        if (!state)
            co_return fail(std::move(state.error()));
        co_return WebSocketServerSide::connection(std::move(*state));
    } catch (const std::exception& error) {
        co_return fail(std::string("the WebSocket upgrade failed: ") + error.what());
    }
}

// Tells the events that end a connection from the frames. Nothing new follows one of these, so a
// reading loop should stop there.
bool is_final(const WsEvent& event) {
    return std::holds_alternative<WsClosed>(event) || std::holds_alternative<WsEnded>(event) ||
           std::holds_alternative<WsFailed>(event);
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

// The moved-from object is left with a null m_state, which the methods below treat as a closed
// connection and the destructor skips.
WebSocketConnection::WebSocketConnection(WebSocketConnection&&) noexcept = default;

WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&& other) noexcept {
    if (this != &other) {
        // The old connection is handed to a temporary whose destructor drops it. Assigning m_state
        // directly would only release one reference, and the reader would keep the old socket open
        // with its own.
        WebSocketConnection old(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

WebSocketConnection::~WebSocketConnection() {
    // The destructor may run on any thread, while drop() must run on the strand, so it is posted
    // there. The captured pointer keeps the state alive until then. The peer gets no close frame;
    // close() is the way to send one.
    if (m_state)
        asio::post(m_state->strand, [state = m_state] { state->drop(); });
}

Task<Status> WebSocketConnection::send_text(std::string text) {
    if (!m_state)
        co_return fail("the connection is closed");
    // The state is passed on by shared pointer, so it stays alive during the send even if this
    // object is destroyed meanwhile.
    co_return co_await on_connection_strand(m_state, send_frame(m_state, false, std::move(text)),
                                            Status(fail("sending was cancelled")));
}

Task<Status> WebSocketConnection::send_binary(std::vector<std::uint8_t> data) {
    if (!m_state)
        co_return fail("the connection is closed");
    co_return co_await on_connection_strand(m_state, send_frame(m_state, true, std::move(data)),
                                            Status(fail("sending was cancelled")));
}

Task<WsEvent> WebSocketConnection::read() {
    if (!m_state)
        co_return WsEnded{};
    auto event = co_await on_connection_strand(m_state, next_event(m_state, std::nullopt),
                                               std::optional<WsEvent>());
    // Without a limit next_event() waits for an event, so an empty result here stands for the
    // fallback of a cancelled or failed wait.
    if (!event)
        co_return WsFailed{"reading was cancelled"};
    co_return std::move(*event);
}

Task<std::optional<WsEvent>> WebSocketConnection::read(std::chrono::milliseconds timeout) {
    if (!m_state)
        co_return WsEnded{};
    // An empty result can mean that the timeout passed or that the wait was cancelled; the caller
    // cannot tell which. Either way, queued frames stay for the next read.
    co_return co_await on_connection_strand(m_state, next_event(m_state, timeout),
                                            std::optional<WsEvent>());
}

Task<Status> WebSocketConnection::close(std::uint16_t code, std::string reason) {
    // Closing a moved-from connection succeeds, as there is nothing left to close.
    if (!m_state)
        co_return Status{};
    if (!is_valid_close_code(code))
        co_return fail("invalid close code " + std::to_string(code));
    // A control frame carries at most 125 bytes, and the close code takes 2 of them. This check
    // and the one above return before anything is sent, so the connection stays usable.
    if (reason.size() > 123)
        co_return fail("the close reason is longer than 123 bytes");
    co_return co_await on_connection_strand(m_state,
                                            close_connection(m_state, code, std::move(reason)),
                                            Status(fail("closing was cancelled")));
}

WebSocketClient::WebSocketClient(WebSocketOptions options) {
    auto config = std::make_shared<Config>();
    // Reads the CA file's name before options is moved into config below. A constructor has no
    // Result to return, so a failure is kept in tls_error until a "wss" connection needs it.
    auto tls = shared_tls_context(options.extra_ca_file);
    if (tls)
        config->tls = std::move(*tls);
    else
        config->tls_error = tls.error();
    config->options = std::move(options);
    // With a capacity of zero full() would be true even for an empty queue, and the reader would
    // never take a first frame.
    if (config->options.queue_capacity == 0)
        config->options.queue_capacity = 1;
    m_config = std::move(config);
}

Task<std::expected<WebSocketConnection, WsConnectError>>
WebSocketClient::connect(std::string url, HttpHeaders headers) const {
    using Error = WsConnectError;
    auto parsed = Url::parse(url);
    if (!parsed)
        co_return std::unexpected(
            Error{Error::Kind::InvalidRequest, "invalid WebSocket address: " + parsed.error()});
    if (parsed->scheme != "ws" && parsed->scheme != "wss")
        co_return std::unexpected(Error{Error::Kind::InvalidRequest,
                                        "unsupported WebSocket scheme \"" + parsed->scheme + "\""});
    for (const auto& field : headers) {
        if (!is_valid_header_name(field.name))
            co_return std::unexpected(Error{Error::Kind::InvalidRequest, "invalid header name"});
        if (!is_valid_header_value(field.value))
            co_return std::unexpected(
                Error{Error::Kind::InvalidRequest, "invalid value for header " + field.name});
    }

    // The connection lives on the strand of the task that opens it, when it runs on one:
    // that task is nearly always the only one that uses it.
    auto executor = co_await asio::this_coro::executor;
    auto* own = executor.target<Strand>();
    Strand strand = own ? *own : asio::make_strand(executor);
    try {
        auto state = co_await on_strand(
            strand, open_within_limit(m_config, strand, std::move(*parsed), std::move(headers)));
        if (!state)
            co_return std::unexpected(std::move(state.error()));
        co_return WebSocketConnection(std::move(*state));
    } catch (const std::exception& error) {
        co_return std::unexpected(
            Error{Error::Kind::Failed, std::string("connecting failed: ") + error.what()});
    }
}

} // namespace parlox
