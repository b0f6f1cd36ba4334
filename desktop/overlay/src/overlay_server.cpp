#include "parlox/overlay/overlay_server.hpp"

#include "parlox/net/websocket_server.hpp"
#include "parlox/overlay/request.hpp"
#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/shell/assets.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <variant>

namespace parlox::overlay {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_request_head = 8192;
// A browser sends its request at once; a connection without one is somebody holding a
// place.
constexpr auto head_time_limit = 3s;
// A reader that takes longer to accept a page or an event has stalled.
constexpr auto write_time_limit = 10s;
// Browser sources are few.
constexpr std::size_t max_streams = 32;
// Connections that have not shown the token yet: enough for every browser at once, few
// enough to leave the program its file descriptors.
constexpr std::size_t max_waiting = 256;
// Accepting fails when the program is out of descriptors: give some time to free.
constexpr auto accept_pause = 200ms;

// The page's own files, from the console's build.
constexpr std::string_view page_file = "overlay.html";
constexpr std::string_view refused_file = "overlay-refused.html";
constexpr std::array<std::string_view, 2> public_files{"overlay.js", "overlay.css"};

constexpr std::string_view page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'none'; base-uri 'none'; form-action 'none'";

std::string page_response(std::string_view status, std::string_view html) {
    return http_response(
        status, "text/html; charset=utf-8", html,
        fmt::format("Content-Security-Policy: {}\r\nReferrer-Policy: no-referrer\r\n",
                    page_policy));
}

std::string captions_json(const std::vector<OverlayLine>& lines) {
    auto list = nlohmann::json::array();
    for (const auto& line : lines)
        list.push_back({{"id", line.id}, {"source", line.source}, {"target", line.target}});
    return nlohmann::json{{"lines", std::move(list)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// What the listening task, its clients and the server share.
struct OverlayState : detail::WaitCore {
    // Fixed once serving.
    std::uint16_t port = 0;
    std::string page;
    std::string refused_page;
    std::map<std::string, std::string, std::less<>> public_responses;

    // Guarded by the mutex. `version` counts publications, so every stream sends the
    // newest captions once, however many changes it missed meanwhile; a stream ends when
    // the token it was opened with is no longer the one in force.
    std::string token;
    std::uint64_t token_generation = 0;
    std::string latest = R"({"lines":[]})";
    std::uint64_t version = 1;
    std::size_t streams = 0;
    bool stopped = false;
    detail::WaitList changes;
    // Other sites by path prefix.
    std::map<std::string, Site, std::less<>> sites;
};

namespace {

Task<bool> write_all(tcp::socket& client, std::string_view bytes) {
    auto [error, written] = co_await asio::async_write(client, asio::buffer(bytes), use_tuple);
    co_return !error;
}

Task<bool> write_within_limit(tcp::socket& client, std::string_view bytes) {
    auto written = co_await with_timeout(write_time_limit, write_all(client, bytes));
    co_return written&&* written;
}

// Answers and closes the connection.
Task<void> answer(tcp::socket& client, std::string_view bytes) {
    if (co_await write_within_limit(client, bytes)) {
        boost::system::error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
    }
}

// The head into `head`, without anything the client sent after it; not_found when it
// outgrows the limit.
Task<boost::system::error_code> read_head(tcp::socket& client, std::string& head) {
    auto [error, size] = co_await asio::async_read_until(
        client, asio::dynamic_buffer(head, max_request_head), "\r\n\r\n", use_tuple);
    if (!error)
        head.resize(size);
    co_return error;
}

// Ends when the client sends anything more or goes away; a browser's stream only reads.
Task<void> client_gone(tcp::socket& client) {
    std::array<char, 64> ignored{};
    (void)co_await client.async_read_some(asio::buffer(ignored), use_tuple);
}

// One of the stream places, given back however the stream ends.
class StreamPlace {
public:
    explicit StreamPlace(std::shared_ptr<OverlayState> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        m_held = m_state->streams < max_streams;
        if (m_held)
            ++m_state->streams;
    }
    StreamPlace(const StreamPlace&) = delete;
    StreamPlace& operator=(const StreamPlace&) = delete;
    ~StreamPlace() {
        if (!m_held)
            return;
        std::lock_guard lock(m_state->mutex);
        --m_state->streams;
    }

    bool held() const { return m_held; }

private:
    std::shared_ptr<OverlayState> m_state;
    bool m_held = false;
};

// Sends the newest captions whenever they change, until the server stops, the token the
// stream was opened with is replaced, or the client stops reading.
Task<void> send_events(std::shared_ptr<OverlayState> state, tcp::socket& client,
                       std::uint64_t generation) {
    std::uint64_t sent = 0;
    for (;;) {
        std::string data;
        co_await detail::wait_until(state, state->changes, [&] {
            if (state->stopped || state->token_generation != generation)
                return true;
            if (state->version == sent)
                return false;
            data = state->latest;
            sent = state->version;
            return true;
        });
        if (data.empty() || !co_await write_within_limit(client, "data: " + data + "\n\n"))
            co_return;
    }
}

Task<void> stream_captions(std::shared_ptr<OverlayState> state, tcp::socket& client,
                           std::uint64_t generation) {
    StreamPlace place(state);
    if (!place.held())
        co_return co_await answer(client, plain_response("503 Service Unavailable"));
    if (!co_await write_within_limit(client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; "
                                             "charset=utf-8\r\nCache-Control: no-store\r\n"
                                             "Connection: close\r\n\r\nretry: 1000\n\n"))
        co_return;
    // One read for the whole stream: a read started again after the end of the client's
    // input was seen may never complete, which kept closed streams open.
    co_await race(send_events(state, client, generation), client_gone(client));
}

// The site whose prefix the path starts with, if any.
std::optional<Site> site_for(OverlayState& state, std::string_view path) {
    std::lock_guard lock(state.mutex);
    for (const auto& [prefix, site] : state.sites) {
        if (path.starts_with(prefix))
            return site;
    }
    return std::nullopt;
}

Task<void> serve_site(Site site, Request request, tcp::socket client, std::string head,
                      std::shared_ptr<std::atomic<bool>> shown_token) {
    auto decided = site(request);
    if (auto* reply = std::get_if<SiteReply>(&decided)) {
        if (reply->authorised)
            shown_token->store(true);
        co_return co_await answer(client, reply->bytes);
    }
    auto& upgrade = std::get<SiteUpgrade>(decided);
    shown_token->store(true);
    auto connection =
        co_await accept_websocket(std::move(client), std::move(head), std::move(upgrade.options));
    if (connection)
        upgrade.take(std::move(*connection));
}

// `shown_token` is set once the request passed the token: from then on the connection is
// a browser source's, not one to close for a newcomer.
Task<void> serve_client(std::shared_ptr<OverlayState> state, tcp::socket client,
                        std::shared_ptr<std::atomic<bool>> shown_token) {
    std::string head;
    auto read = co_await with_timeout(head_time_limit, read_head(client, head));
    if (!read)
        co_return co_await answer(client, plain_response("408 Request Timeout"));
    if (*read == asio::error::not_found)
        co_return co_await answer(client, plain_response("431 Request Header Fields Too Large"));
    if (*read)
        co_return;
    auto request = parse_request(head, state->port);
    if (!request)
        co_return co_await answer(client, plain_response(status_of(request.error())));

    if (auto site = site_for(*state, request->path))
        co_return co_await serve_site(std::move(*site), std::move(*request), std::move(client),
                                      std::move(head), shown_token);
    if (auto file = state->public_responses.find(request->path);
        file != state->public_responses.end()) {
        if (request->method != "GET")
            co_return co_await answer(client, plain_response("405 Method Not Allowed"));
        co_return co_await answer(client, file->second);
    }
    std::uint64_t generation = 0;
    bool allowed = false;
    {
        std::lock_guard lock(state->mutex);
        allowed = same_token(request->token, state->token);
        generation = state->token_generation;
    }
    if (!allowed) {
        if (request->path == "/captions" && request->method == "GET")
            co_return co_await answer(client, state->refused_page);
        co_return co_await answer(client, plain_response("403 Forbidden"));
    }
    shown_token->store(true);
    if (request->method != "GET")
        co_return co_await answer(client, plain_response("405 Method Not Allowed"));
    if (request->path == "/captions")
        co_return co_await answer(client, state->page);
    if (request->path == "/events")
        co_return co_await stream_captions(state, client, generation);
    co_await answer(client, plain_response("404 Not Found"));
}

struct Client {
    TaskHandle<void> task;
    std::shared_ptr<std::atomic<bool>> shown_token;
};

// Closes the connection that has waited longest without showing the token once as many
// wait as may: a browser sends its request at once, so it is served before it would be
// the oldest, whatever anybody else holds open.
void make_room(std::deque<Client>& clients) {
    std::erase_if(clients, [](const Client& client) { return client.task.finished(); });
    auto waiting = std::ranges::count_if(
        clients, [](const Client& client) { return !client.shown_token->load(); });
    if (static_cast<std::size_t>(waiting) < max_waiting)
        return;
    auto oldest = std::ranges::find_if(
        clients, [](const Client& client) { return !client.shown_token->load(); });
    clients.erase(oldest);
}

Task<void> accept_clients(std::shared_ptr<OverlayState> state, tcp::acceptor acceptor,
                          Executor executor) {
    std::deque<Client> clients;
    for (;;) {
        tcp::socket socket(executor);
        auto [error] = co_await acceptor.async_accept(socket, use_tuple);
        if (error == asio::error::operation_aborted)
            co_return;
        if (error) {
            co_await sleep_for(accept_pause);
            continue;
        }
        make_room(clients);
        auto shown_token = std::make_shared<std::atomic<bool>>(false);
        clients.push_back(
            {spawn(executor, serve_client(state, std::move(socket), shown_token)), shown_token});
    }
}

void publish_to(OverlayState& state, const std::vector<OverlayLine>& lines) {
    auto text = captions_json(lines);
    std::lock_guard lock(state.mutex);
    if (text == state.latest)
        return;
    state.latest = std::move(text);
    ++state.version;
    state.changes.wake_all();
}

Task<void> follow_feed(std::shared_ptr<OverlayState> state, CaptionFeed feed) {
    for (;;)
        publish_to(*state, co_await feed());
}

// The page's files as this server answers them; the first missing one is the failure.
Status load_page(OverlayState& state) {
    auto load = [](std::string_view name) -> Result<std::string> {
        auto asset = shell::load_asset(name);
        if (!asset)
            return fail(std::move(asset.error()));
        if (!*asset)
            return fail("字幕叠加页面缺失：" + std::string(name));
        return std::move((*asset)->content);
    };
    auto page = load(page_file);
    if (!page)
        return fail(std::move(page.error()));
    auto refused = load(refused_file);
    if (!refused)
        return fail(std::move(refused.error()));
    state.page = page_response("200 OK", *page);
    state.refused_page = page_response("403 Forbidden", *refused);
    for (auto name : public_files) {
        auto content = load(name);
        if (!content)
            return fail(std::move(content.error()));
        state.public_responses.emplace("/" + std::string(name),
                                       http_response("200 OK", shell::mime_type(name), *content));
    }
    return {};
}

} // namespace

Result<std::unique_ptr<OverlayServer>> OverlayServer::start(Executor executor,
                                                            OverlayAddress address) {
    auto state = std::make_shared<OverlayState>();
    if (auto loaded = load_page(*state); !loaded)
        return fail(std::move(loaded.error()));
    tcp::acceptor acceptor(executor);
    auto listen = [&](std::uint16_t at) {
        boost::system::error_code error;
        if (acceptor.is_open())
            acceptor.close(error);
        acceptor.open(tcp::v4(), error);
        // Connections of the last run still closing (TIME_WAIT) must not cost the port a
        // browser source was set up with; two listeners on one port are still refused.
        if (!error)
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), at), error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        return error;
    };
    auto error = listen(address.port);
    if (error && address.port != 0)
        error = listen(0);
    if (error)
        return fail("字幕叠加服务无法启动：" + error.message());

    state->port = acceptor.local_endpoint().port();
    state->token = std::move(address.token);
    std::unique_ptr<OverlayServer> server(new OverlayServer());
    server->m_executor = executor;
    server->m_state = state;
    server->m_listening = spawn(executor, accept_clients(state, std::move(acceptor), executor));
    return server;
}

OverlayServer::~OverlayServer() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
        m_state->changes.wake_all();
    }
    // Ending the listening task drops its client tasks' handles, which aborts them.
    m_following.abort();
    m_listening.abort();
    m_following.wait();
    m_listening.wait();
}

std::string OverlayServer::url() const {
    auto current = address();
    return fmt::format("http://127.0.0.1:{}/captions?token={}", current.port, current.token);
}

OverlayAddress OverlayServer::address() const {
    std::lock_guard lock(m_state->mutex);
    return {m_state->token, m_state->port};
}

std::uint16_t OverlayServer::port() const {
    return m_state->port;
}

void OverlayServer::publish(const std::vector<OverlayLine>& lines) {
    publish_to(*m_state, lines);
}

void OverlayServer::follow(CaptionFeed feed) {
    m_following = spawn(m_executor, follow_feed(m_state, std::move(feed)));
}

void OverlayServer::mount(std::string prefix, Site site) {
    std::lock_guard lock(m_state->mutex);
    m_state->sites.insert_or_assign(std::move(prefix), std::move(site));
}

void OverlayServer::change_token(std::string token) {
    std::lock_guard lock(m_state->mutex);
    m_state->token = std::move(token);
    ++m_state->token_generation;
    m_state->changes.wake_all();
}

} // namespace parlox::overlay
