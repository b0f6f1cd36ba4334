#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace parlox::test {

// A blocking TCP client for tests that speak to a server byte by byte, the way a browser
// or a misbehaving peer would.
class RawSocket {
public:
    // Connects to "127.0.0.1:port" or "[::1]:port"; throws when nobody listens.
    explicit RawSocket(std::string_view address) : m_socket(m_io) {
        auto colon = address.rfind(':');
        auto host = std::string(address.substr(0, colon));
        if (host.starts_with('['))
            host = host.substr(1, host.size() - 2);
        auto port = static_cast<std::uint16_t>(std::stoi(std::string(address.substr(colon + 1))));
        m_socket.connect({boost::asio::ip::make_address(host), port});
    }

    // Whether something listens on the address.
    static bool accepts(std::string_view address) {
        try {
            RawSocket probe(address);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void send(std::string_view bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }

    // Half-closes the connection: the server reads its end.
    void finish_sending() { m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

    // Everything the server sends until it closes the connection. A reset (the server
    // closed with unread input) ends the reading like a close.
    std::string receive_all() {
        std::string received = std::exchange(m_pending, {});
        boost::system::error_code ec;
        boost::asio::read(m_socket, boost::asio::dynamic_buffer(received), ec);
        return received;
    }

    // Everything the server sends until it closes the connection, or nothing when it has
    // not closed it within `limit`: for a server that must not keep a connection open.
    std::optional<std::string> receive_all_within(std::chrono::milliseconds limit) {
        std::string received = std::exchange(m_pending, {});
        // Read as the other calls do, but through the context, so the limit can end it.
        bool ended = false;
        boost::asio::async_read(m_socket, boost::asio::dynamic_buffer(received),
                                [&](boost::system::error_code, std::size_t) { ended = true; });
        m_io.restart();
        m_io.run_for(limit);
        if (ended)
            return received;
        m_socket.cancel();
        m_io.restart();
        m_io.run();
        return std::nullopt;
    }

    // What the server sent up to and including the next `marker`, for a stream that stays
    // open; bytes read past it are kept for the next call. Throws when the server closes
    // first.
    std::string receive_until(std::string_view marker) {
        auto end =
            boost::asio::read_until(m_socket, boost::asio::dynamic_buffer(m_pending), marker);
        auto piece = m_pending.substr(0, end);
        m_pending.erase(0, end);
        return piece;
    }

private:
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    std::string m_pending;
};

} // namespace parlox::test
