// The loopback listener: plain Asio, one request head per connection, no HTTP parser.
#include "parlox/net/loopback.hpp"

#include "transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

namespace parlox {

using namespace net_detail;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t piece_size = 512;
constexpr std::string_view blank_line = "\r\n\r\n";

} // namespace

// Held by shared_ptr, so a running read or answer keeps the socket object alive even when the
// LoopbackConnection is gone.
struct LoopbackConnection::State {
    explicit State(tcp::socket accepted) : socket(std::move(accepted)) {}

    void close() {
        // Errors are dropped because the socket may be closed already: answer_within closes it and
        // the destructor does so again.
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    tcp::socket socket;
};

struct LoopbackListener::State {
    explicit State(tcp::acceptor bound) : acceptor(std::move(bound)) {}

    tcp::acceptor acceptor;
};

namespace {

Task<Result<std::string>> read_until_blank_line(std::shared_ptr<LoopbackConnection::State> state,
                                                std::size_t max_bytes) {
    // What is returned may go on past the blank line, because the last piece can include the start
    // of a body.
    std::string buffer;
    buffer.reserve(1024);
    std::array<char, piece_size> piece{};
    for (;;) {
        // Checked before each read, so a head whose blank line ends exactly at max_bytes is still
        // accepted.
        if (buffer.size() >= max_bytes)
            co_return fail("the request head has no end within " + std::to_string(max_bytes) +
                           " bytes");
        // Asks for no more than the room left, so the buffer can't outgrow max_bytes. With a limit
        // of 1300 and 1024 bytes read, the next read takes at most 276.
        auto wanted = std::min(piece.size(), max_bytes - buffer.size());
        auto [ec, read] =
            co_await state->socket.async_read_some(asio::buffer(piece.data(), wanted), use_tuple);
        if (ec)
            co_return fail("the request head is incomplete: " + describe(ec));
        // The blank line may straddle two pieces.
        auto search_from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        // Three old bytes are enough, as the marker has four and at least one of them must be new.
        // With 512 bytes held, the search starts at 509 instead of scanning everything again.
        buffer.append(piece.data(), read);
        if (buffer.find(blank_line, search_from) != std::string::npos)
            co_return buffer;
    }
}

// An empty result from within means the limit passed. Otherwise the inner result is handed on, be
// it a head or a read error.
Task<Result<std::string>> read_head_within(std::shared_ptr<LoopbackConnection::State> state,
                                           std::size_t max_bytes, std::chrono::milliseconds limit) {
    auto head = co_await within(limit, read_until_blank_line(state, max_bytes));
    if (!head)
        co_return fail("no complete request head within " + std::to_string(limit.count()) + " ms");
    co_return std::move(*head);
}

// Takes state and bytes by value, since the write refers to both until it ends.
Task<bool> write_all(std::shared_ptr<LoopbackConnection::State> state, std::string bytes) {
    auto [ec, written] = co_await asio::async_write(state->socket, asio::buffer(bytes), use_tuple);
    co_return !ec;
}

Task<void> answer_within(std::shared_ptr<LoopbackConnection::State> state, std::string bytes,
                         std::chrono::milliseconds limit) {
    // The outcome is ignored on purpose of the contract: sent, failed or timed out, the connection
    // is closed next.
    co_await within(limit, write_all(state, std::move(bytes)));
    state->close();
}

} // namespace

LoopbackConnection::LoopbackConnection(std::shared_ptr<State> state) : m_state(std::move(state)) {}
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;

// m_state is null after a move, so only the last holder closes. Closing also ends a read or write
// still pending in a task, which then sees an error.
LoopbackConnection::~LoopbackConnection() {
    if (m_state)
        m_state->close();
}

// Not a coroutine itself: the task gets its own reference to the state, so it doesn't depend on
// this object staying in place.
Task<Result<std::string>> LoopbackConnection::read_head(std::size_t max_bytes,
                                                        std::chrono::milliseconds limit) const {
    return read_head_within(m_state, max_bytes, limit);
}

Task<void> LoopbackConnection::answer_and_close(std::string bytes,
                                                std::chrono::milliseconds limit) const {
    return answer_within(m_state, std::move(bytes), limit);
}

// Tries the hosts in order and returns a listener on the first that works. If none does, the error
// describes the last host tried, or says that the list was empty.
Result<LoopbackListener> LoopbackListener::bind(Executor executor,
                                                const std::vector<std::string>& hosts) {
    std::string last_error = "no address to bind";
    for (const auto& host : hosts) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(host, ec);
        tcp::acceptor acceptor(executor);
        // Port 0 lets the system choose a free port; local_address tells which one it was.
        tcp::endpoint endpoint(address, 0);
        // Each step runs only while ec is clear, so ec still holds the first failure when the
        // message is built, including a host that is not an IP address.
        if (!ec)
            acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            return LoopbackListener(std::make_shared<State>(std::move(acceptor)));
        last_error = "could not listen on " + host + ": " + describe(ec);
    }
    return fail(last_error);
}

LoopbackListener::LoopbackListener(std::shared_ptr<State> state) : m_state(std::move(state)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;

// Closing makes a pending accept_next finish with an error, although its task still holds the
// state.
LoopbackListener::~LoopbackListener() {
    if (m_state) {
        boost::system::error_code ignored;
        m_state->acceptor.close(ignored);
    }
}

Result<std::string> LoopbackListener::local_address() const {
    boost::system::error_code ec;
    auto endpoint = m_state->acceptor.local_endpoint(ec);
    if (ec)
        return fail("could not read the listening address: " + describe(ec));
    return endpoint_text(endpoint.address().to_string(), endpoint.port());
}

Task<Result<LoopbackConnection>> LoopbackListener::accept() const {
    return accept_next(m_state);
}

// Static and given the state by value, so the waiting task doesn't refer to the listener, which
// may be moved meanwhile.
Task<Result<LoopbackConnection>> LoopbackListener::accept_next(std::shared_ptr<State> state) {
    auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
    if (ec)
        co_return fail("accepting a connection failed: " + describe(ec));
    co_return LoopbackConnection(std::make_shared<LoopbackConnection::State>(std::move(socket)));
}

} // namespace parlox
