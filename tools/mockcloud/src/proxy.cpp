/*
 * Runs an HTTP CONNECT proxy on a loopback port, with its own io_context and thread. An accept
 * loop starts one coroutine for each client. That coroutine reads the request head, records it,
 * connects to the target and then copies bytes both ways until one side ends. The recorded
 * requests are shared between the io thread and callers of requests(), so both go through the
 * mutex.
 */
#include "parlox/mockcloud/proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <charconv>
#include <mutex>
#include <thread>

namespace parlox::mockcloud {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as a value, so the coroutines end with a
// plain co_return when a peer goes away.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// "CONNECT host:port HTTP/1.1\r\nName: value\r\n..."
Request parse_head(std::string_view head) {
    Request request;
    auto line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto first_space = line.find(' ');
    auto second_space = line.find(' ', first_space + 1);
    request.method = std::string(line.substr(0, first_space));
    request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
    head.remove_prefix(std::min(line_end + 2, head.size()));
    while (!head.empty()) {
        auto end = head.find("\r\n");
        auto field = head.substr(0, end);
        head.remove_prefix(std::min(end + 2, head.size()));
        auto colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto value = field.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.add(std::string(field.substr(0, colon)), std::string(value));
    }
    return request;
}

// Copies one way until a read or write fails; end of stream counts as a read error. Each block is
// written in full before the next read, so a slow receiver also slows the sender.
Task<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        auto [read_error, size] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
        if (read_error)
            co_return;
        auto [write_error, written] =
            co_await asio::async_write(to, asio::buffer(buffer.data(), size), use_tuple);
        if (write_error)
            co_return;
    }
}

} // namespace

struct TunnelProxy::Impl {
    Impl() {
        acceptor.open(tcp::v4());
        acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
    }

    Task<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec)
                co_return;
            asio::co_spawn(io, serve(this, std::move(socket)), asio::detached);
        }
    }

    static Task<void> serve(Impl* self, tcp::socket client) {
        std::string head;
        auto [ec, size] = co_await asio::async_read_until(
            client, asio::dynamic_buffer(head, 16 * 1024), "\r\n\r\n", use_tuple);
        if (ec)
            co_return;
        // size counts the bytes through the blank line. Dropping the last two leaves every header
        // line with its own CRLF, so parse_head finds each line end and stops on an empty view.
        Request request = parse_head(std::string_view(head).substr(0, size - 2));
        {
            std::lock_guard lock(self->mutex);
            self->requests.push_back(request);
        }
        // The request is already recorded here, so requests() also shows those refused with 405.
        if (request.method != "CONNECT") {
            std::string refusal =
                "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(client, asio::buffer(refusal), use_tuple);
            co_return;
        }
        auto colon = request.target.rfind(':');
        unsigned port = 0;
        std::from_chars(request.target.data() + colon + 1,
                        request.target.data() + request.target.size(), port);
        boost::system::error_code error;
        auto address = asio::ip::make_address(request.target.substr(0, colon), error);
        tcp::socket server(self->io);
        if (!error)
            std::tie(error) = co_await server.async_connect(
                tcp::endpoint(address, static_cast<std::uint16_t>(port)), use_tuple);
        std::string answer = error ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                   : "HTTP/1.1 200 Connection established\r\n\r\n";
        co_await asio::async_write(client, asio::buffer(answer), use_tuple);
        if (error)
            co_return;
        using namespace asio::experimental::awaitable_operators;
        // The first direction to end cancels the other, and both sockets close when the coroutine
        // returns.
        co_await (pump(client, server) || pump(server, client));
    }

    mutable std::mutex mutex;
    std::vector<Request> requests;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
};

TunnelProxy::TunnelProxy() : m_impl(std::make_unique<Impl>()) {
    // Spawned before the thread starts, because run() returns at once when the io_context has no
    // work.
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

TunnelProxy::~TunnelProxy() {
    // The thread must leave run() and be joined before m_impl goes, since destroying a joinable
    // std::thread terminates the process.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::string TunnelProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->acceptor.local_endpoint().port());
}

std::vector<Request> TunnelProxy::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

} // namespace parlox::mockcloud
