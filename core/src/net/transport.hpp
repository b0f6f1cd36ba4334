#pragma once

// TCP, TLS and proxy plumbing shared by the HTTP and WebSocket clients. Plain Asio and
// OpenSSL only, so the two Beast translation units stay the only heavy ones.

#include "parlox/runtime/task.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/result.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlox::net_detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Strand = asio::strand<asio::any_io_executor>;

// An error's text without Asio's category decoration.
std::string describe(const boost::system::error_code& ec);

// "host:port", with an IPv6 host in brackets.
std::string endpoint_text(std::string_view host, std::uint16_t port);

// A client context that trusts the system store and, if given, the extra CA file; made
// once per CA file for the whole process.
Result<std::shared_ptr<asio::ssl::context>> shared_tls_context(const std::string& extra_ca_file);

// Resolves and connects, trying each address in turn; sets TCP_NODELAY. Resolution
// runs apart, so a cancelled caller never waits for a slow name server.
Task<Result<tcp::socket>> connect_tcp(std::string host, std::uint16_t port);

// Asks an HTTP proxy for a tunnel to authority ("host:port") with CONNECT.
Task<Status> open_tunnel(tcp::socket& socket, std::string authority,
                         std::string proxy_authorization);

// The TLS client handshake with SNI (for names) and verification of the peer's
// certificate chain and host name or IP address.
Task<Result<TlsStream>> start_tls(tcp::socket socket, asio::ssl::context& context,
                                  std::string host);

// "Basic ..." for a proxy URL's userinfo, or empty.
std::string proxy_authorization(std::string_view userinfo);

bool is_cancelled(const asio::cancellation_state& state);

// Makes a cancellation of the awaiting task (its slot: caller) emit signal on the strand.
// The posted emit owns the signal, so it is safe however late it runs.
void forward_cancellation(asio::cancellation_slot caller,
                          std::shared_ptr<asio::cancellation_signal> signal, Strand strand);

// Runs op on the strand and waits for it; the caller's cancellation reaches op.
//
// Asio 1.81's own forwarding (co_spawn with use_awaitable) posts a pointer into a handler
// that is gone when op completes before the post runs: a use-after-free when a caller
// gives up just as op finishes. The signal here lives as long as any posted emit.
template <class T> Task<T> on_strand(Strand strand, Task<T> op) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller = state.slot();
    forward_cancellation(caller, signal, strand);
    struct Detach {
        asio::cancellation_slot slot;
        ~Detach() {
            if (slot.is_connected())
                slot.clear();
        }
    } detach{caller};
    co_return co_await asio::co_spawn(
        strand, std::move(op), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

// Runs op, giving up when the limit passes first (nothing is returned then). Without a
// limit it simply awaits op.
template <class T>
Task<std::optional<T>> within(std::optional<std::chrono::milliseconds> limit, Task<T> op) {
    if (!limit)
        co_return co_await std::move(op);
    co_return co_await with_timeout(*limit, std::move(op));
}

} // namespace parlox::net_detail
