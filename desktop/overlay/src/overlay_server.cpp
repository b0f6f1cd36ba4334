/*
 * Runs a small HTTP server as coroutines: one task accepts connections and spawns a task for each
 * client, which reads one request and either sends one response or stays open as an event stream.
 * publish() stores the newest captions in the shared state, raises the version and wakes the
 * streams, which compare that version with the last one they sent. The state is held by shared
 * pointer, so client tasks can keep using it while the server object goes away. Shutdown sets the
 * stop flag, wakes the streams, then aborts the accepting task and waits for it.
 */
#include "parlox/overlay/overlay_server.hpp"

#include "overlay_page.hpp"

#include "parlox/net/crypto.hpp"
#include "parlox/net/url.hpp"
#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

namespace parlox::overlay {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Errors come back as the first tuple element instead of being thrown, so a dropped connection is
// an ordinary branch.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A head that reaches this many bytes without its blank line makes the read fail, and the
// connection closes without an answer.
constexpr std::size_t max_request_head = 8192;
constexpr auto request_time_limit = 10s;
// Browser sources are few; a flood of connections is turned away rather than served.
constexpr std::size_t max_clients = 32;

// A Content-Security-Policy source for one inline element: the base64 SHA-256 of its exact text,
// with the single quotes the policy syntax requires.
std::string csp_hash(std::string_view inline_text) {
    const auto digest = sha256(inline_text);
    return "'sha256-" + base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool same_token(std::string_view given, std::string_view token) {
    // The early return reveals only the length, which is the same for every token: 16 random bytes
    // as 32 hex digits. It also keeps the loop within `given`.
    if (given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string plain_response(std::string_view status, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

// Tells whether the calling task was aborted. An aborted operation reports an error like any
// other, so the error code alone is not enough for the accept loop.
Task<bool> aborted() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

// What the listening task, its clients and the server share.
struct OverlayState : detail::WaitCore {
    // Both strings are filled in by start() before the listening task is spawned and do not change
    // afterwards, so they are read without the mutex.
    std::string token;
    std::string page_response;
    // Guarded by the mutex. `version` counts publications, so every stream sends the
    // newest captions once, however many changes it missed meanwhile.
    std::string latest = R"({"lines":[]})";
    // Starts above the 0 a stream begins with, so a page that connects gets the current captions
    // at once, even before the first publish().
    std::uint64_t version = 1;
    bool stopped = false;
    detail::WaitList changes;
};

namespace {

struct Request {
    std::string method;
    std::string path;
    std::string token;
};

// The request line of a head ("GET /path?query HTTP/1.1"); header lines are not needed.
std::optional<Request> parse_request(std::string_view head) {
    auto line = head.substr(0, head.find("\r\n"));
    auto first_space = line.find(' ');
    // When there is no first space the search starts at npos and finds nothing; npos + 1 would
    // wrap to 0 and search from the beginning.
    auto second_space = line.find(' ', first_space == line.npos ? line.npos : first_space + 1);
    if (first_space == line.npos || second_space == line.npos)
        return std::nullopt;
    Request request;
    request.method = std::string(line.substr(0, first_space));
    // For "GET /events?token=ab HTTP/1.1" the spaces are at 3 and 20, so the target is the 16
    // characters from 4: "/events?token=ab". Without a question mark the whole target becomes the
    // path and the token stays empty.
    auto target = line.substr(first_space + 1, second_space - first_space - 1);
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != target.npos) {
        for (auto& [name, value] : form_urldecode(target.substr(question + 1)))
            if (name == "token")
                request.token = std::move(value);
    }
    return request;
}

Task<void> stream_captions(std::shared_ptr<OverlayState> state, tcp::socket client) {
    using namespace asio::experimental::awaitable_operators;
    // No Content-Length is sent, as the body lasts until the connection closes. The retry field
    // asks the browser to reconnect one second after losing the stream.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\nretry: 1000\n\n";
    if (auto [error, written] = co_await asio::async_write(client, asio::buffer(head), use_tuple);
        error)
        co_return;
    std::uint64_t sent = 0;
    for (;;) {
        std::string data;
        // Takes text and version together, so `sent` describes exactly what goes out. With `sent`
        // at 4 and `version` at 7, the text of 7 is sent and 5 and 6 are skipped. On stop it
        // returns true but leaves `data` empty, which ends the loop below.
        auto changed = [&] {
            if (state->stopped || state->version == sent)
                return state->stopped;
            data = state->latest;
            sent = state->version;
            return true;
        };
        // A browser that goes away closes the connection; reading notices it at once.
        char ignored = 0;
        // Whichever side finishes first cancels the other; index 0 means the wait for changes won.
        // A byte from the client ends the stream just as a close does.
        auto woke = co_await (detail::wait_until(state, state->changes, changed) ||
                              client.async_read_some(asio::buffer(&ignored, 1), use_tuple));
        if (woke.index() != 0 || data.empty())
            co_return;
        // One data line is enough: the JSON is dumped without indentation and newlines inside
        // strings are escaped. The blank line ends the event.
        auto event = "data: " + data + "\n\n";
        if (auto [error, written] =
                co_await asio::async_write(client, asio::buffer(event), use_tuple);
            error)
            co_return;
    }
}

Task<void> serve_client(std::shared_ptr<OverlayState> state, tcp::socket client) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    std::string head;
    // Limits only the reading of the head; an event stream runs on long after it.
    asio::steady_timer deadline(executor, request_time_limit);
    auto read =
        co_await (asio::async_read_until(client, asio::dynamic_buffer(head, max_request_head),
                                         "\r\n\r\n", use_tuple) ||
                  deadline.async_wait(use_tuple));
    // The inner get picks the read's result from the variant, the outer one its error code. A
    // timeout, a closed connection and an oversized head all end here without a response.
    if (read.index() != 0 || std::get<0>(std::get<0>(read)))
        co_return;
    auto request = parse_request(head);
    std::string response;
    // The token is checked before method and path, so a caller without it gets the same 403
    // whether or not the path exists. The stream branch returns directly because it gives the
    // socket away.
    if (!request)
        response = plain_response("400 Bad Request", "bad request");
    else if (!same_token(request->token, state->token))
        response = plain_response("403 Forbidden", "forbidden");
    else if (request->method != "GET")
        response = plain_response("405 Method Not Allowed", "method not allowed");
    else if (request->path == "/captions")
        response = state->page_response;
    else if (request->path == "/events")
        co_return co_await stream_captions(state, std::move(client));
    else
        response = plain_response("404 Not Found", "not found");
    co_await asio::async_write(client, asio::buffer(response), use_tuple);
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
}

// Owns the handles of all client tasks, so their lifetime is bound to this coroutine.
Task<void> accept_clients(std::shared_ptr<OverlayState> state, tcp::acceptor acceptor,
                          Executor executor) {
    std::vector<TaskHandle<void>> clients;
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        tcp::socket client(executor);
        auto [error] = co_await acceptor.async_accept(client, use_tuple);
        if (co_await aborted())
            co_return;
        if (error) {
            // Out of descriptors, most likely: wait for some to be freed.
            pause.expires_after(200ms);
            // Unlike the accept, this wait throws when aborted, which ends the task during the
            // pause.
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        // Finished tasks must go before the count is taken, or past page loads would use up the
        // limit. When it is reached, the new socket is closed at the end of the iteration without
        // an answer.
        std::erase_if(clients, [](const TaskHandle<void>& task) { return task.finished(); });
        if (clients.size() < max_clients)
            clients.push_back(spawn(executor, serve_client(state, std::move(client))));
    }
}

} // namespace

Result<std::unique_ptr<OverlayServer>> OverlayServer::start(Executor executor, std::uint16_t port) {
    auto token = random_bytes(16);
    if (!token)
        return fail(token.error());
    tcp::acceptor acceptor(executor);
    // Can be called twice: an acceptor left open by a failed bind or listen is closed first, since
    // opening it again would fail. Later steps are skipped after an error, and the first failure
    // is returned.
    auto listen = [&](std::uint16_t at) {
        boost::system::error_code error;
        if (acceptor.is_open())
            acceptor.close(error);
        acceptor.open(tcp::v4(), error);
        if (!error)
            acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), at), error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        return error;
    };
    auto error = listen(port);
    // Any failure on a fixed port leads to the second try, not only a port in use.
    if (error && port != 0)
        error = listen(0);
    if (error)
        return fail("字幕叠加服务无法启动：" + error.message());

    std::unique_ptr<OverlayServer> server(new OverlayServer());
    // Read after binding, as port 0 gets its real number only then, and before the acceptor is
    // moved into the task.
    server->m_port = acceptor.local_endpoint().port();
    auto state = std::make_shared<OverlayState>();
    state->token = to_hex(*token);
    auto page = page_html();
    // The hashes are made from the same constants page_html() inserts, so style and script can
    // change without touching the policy. Everything else is denied except connections to the
    // page's own origin, which the event stream needs.
    state->page_response = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Content-Security-Policy: default-src 'none'; script-src {}; style-src {}; "
        "connect-src 'self'; base-uri 'none'; form-action 'none'\r\n"
        "Referrer-Policy: no-referrer\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}",
        page.size(), csp_hash(page_script), csp_hash(page_style), page);
    server->m_state = state;
    server->m_listening = spawn(executor, accept_clients(state, std::move(acceptor), executor));
    return server;
}

OverlayServer::~OverlayServer() {
    {
        // The flag is set under the mutex, as the streams' wait condition reads it.
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
        m_state->changes.wake_all();
    }
    // Ending the listening task drops its client tasks' handles, which aborts them.
    m_listening.abort();
    // Blocks the calling thread until the task has ended; on a run time thread it could hold up
    // the very thread the task needs to finish.
    m_listening.wait();
}

std::string OverlayServer::url() const {
    return fmt::format("http://127.0.0.1:{}/captions?token={}", m_port, m_state->token);
}

std::uint16_t OverlayServer::port() const {
    return m_port;
}

void OverlayServer::publish(const nlohmann::json& captions) {
    // Invalid UTF-8 is replaced rather than thrown as an exception. The text is made before
    // locking, so streams are not held up by it.
    auto text = captions.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(m_state->mutex);
    // Comparing text works because the JSON type keeps its keys sorted, so equal captions give
    // equal text.
    if (text == m_state->latest)
        return;
    m_state->latest = std::move(text);
    ++m_state->version;
    m_state->changes.wake_all();
}

} // namespace parlox::overlay
