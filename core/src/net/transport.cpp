/*
 * Opens client connections in steps that build on each other: connect_tcp turns a host into a
 * connected socket, open_tunnel can ask a proxy on that socket for a path to another host, and
 * start_tls takes the socket over and verifies the peer. Failures of these steps come back as
 * error results whose text names the step and the cause, mostly worded by describe. TLS contexts
 * sit in a process-wide cache behind a mutex. forward_cancellation carries a cancellation from the
 * awaiting task to the strand where the work runs.
 */
#include "transport.hpp"

#include "parlox/net/crypto.hpp"
#include "parlox/net/system_roots.hpp"
#include "parlox/net/url.hpp"
#include "parlox/runtime/one_shot.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace parlox::net_detail {

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing it, so the
// callers below can add context to the message.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Runs the lookup as its own operation and waits for its answer, so the waiting side can
// be cancelled at once while getaddrinfo finishes on its own.
Task<Result<std::vector<tcp::endpoint>>> resolve(std::string host, std::uint16_t port) {
    // An address literal needs no lookup and becomes the single endpoint directly.
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec)
        co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

    using Answer = std::pair<boost::system::error_code, tcp::resolver::results_type>;
    OneShot<Answer> answer;
    auto resolver = std::make_shared<tcp::resolver>(co_await asio::this_coro::executor);
    // The handler holds its own reference to the resolver, because destroying a resolver cancels
    // its pending lookup and this coroutine may be gone before the answer arrives.
    resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [resolver, answer](boost::system::error_code error,
                                               tcp::resolver::results_type results) mutable {
                                answer.set(Answer(error, std::move(results)));
                            });
    auto [error, results] = co_await answer.wait();
    if (error)
        co_return fail("could not resolve " + host + ": " + describe(error));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results)
        endpoints.push_back(entry.endpoint());
    if (endpoints.empty())
        co_return fail("could not resolve " + host);
    co_return endpoints;
}

Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const std::string& extra_ca_file) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    if (auto roots = add_system_roots(SSL_CTX_get_cert_store(context->native_handle())); !roots)
        return fail("could not load the system trust store: " + roots.error());
    if (!extra_ca_file.empty()) {
        // The extra file adds to the system roots loaded above and does not replace them. A file
        // that cannot be loaded fails the whole context rather than leaving a narrower trust than
        // was asked for.
        boost::system::error_code ec;
        context->load_verify_file(extra_ca_file, ec);
        if (ec)
            return fail("could not load CA file " + extra_ca_file + ": " + describe(ec));
    }
    // Without this mode a client handshake would go through even if the certificate chain did not
    // verify.
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

} // namespace

std::string describe(const boost::system::error_code& ec) {
    if (ec == asio::error::eof)
        return "connection closed by the peer";
    if (ec == asio::ssl::error::stream_truncated)
        return "connection closed by the peer without TLS close";
    if (ec == asio::error::operation_aborted)
        return "operation cancelled";
    if (ec.category() == asio::error::get_ssl_category()) {
        // OpenSSL's reason string, without the library suffix Asio appends.
        std::string message = ec.message();
        if (auto paren = message.find(" ("); paren != std::string::npos)
            message.erase(paren);
        return "TLS error: " + message;
    }
    return ec.message();
}

std::string endpoint_text(std::string_view host, std::uint16_t port) {
    std::string out = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                               : std::string(host);
    return out + ":" + std::to_string(port);
}

Result<std::shared_ptr<asio::ssl::context>> shared_tls_context(const std::string& extra_ca_file) {
    // Loading the system store costs tens of milliseconds, so clients with the same
    // trust share one context (OpenSSL allows that across threads).
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<asio::ssl::context>> contexts;
    // Held during loading too, so two first callers with the same CA file do not both load the
    // store; the second waits and finds the entry. The key is the path alone, so later changes to
    // the file's contents are not picked up while the process runs.
    std::lock_guard lock(mutex);
    if (auto known = contexts.find(extra_ca_file); known != contexts.end())
        return known->second;
    auto context = make_tls_context(extra_ca_file);
    // Only a success is stored, so a failed load is tried again on the next call.
    if (context)
        contexts.emplace(extra_ca_file, *context);
    return context;
}

Task<Result<tcp::socket>> connect_tcp(std::string host, std::uint16_t port) {
    auto endpoints = co_await resolve(host, port);
    if (!endpoints)
        co_return fail(endpoints.error());
    auto executor = co_await asio::this_coro::executor;
    std::string last_error;
    for (const auto& endpoint : *endpoints) {
        // Each attempt gets a fresh socket; one that failed to connect is closed when it leaves
        // the loop body.
        tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            co_return socket;
        }
        last_error = describe(ec);
        // A cancelled attempt also ends with an error, so without this check the loop would move
        // on to the next address after the caller has given up.
        if (is_cancelled(co_await asio::this_coro::cancellation_state))
            break;
    }
    co_return fail("could not connect to " + endpoint_text(host, port) + ": " + last_error);
}

Task<Status> open_tunnel(tcp::socket& socket, std::string authority,
                         std::string proxy_authorization) {
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxy_authorization.empty())
        request += "Proxy-Authorization: " + proxy_authorization + "\r\n";
    request += "\r\n";
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(request), use_tuple);
    if (write_error)
        co_return fail("could not reach the proxy: " + describe(write_error));

    std::string answer;
    // The limit bounds the memory a proxy's answer can take: a head that does not end within 16
    // KiB makes the read fail.
    auto buffer = asio::dynamic_buffer(answer, 16 * 1024);
    auto [read_error, head_size] =
        co_await asio::async_read_until(socket, buffer, "\r\n\r\n", use_tuple);
    if (read_error)
        co_return fail("the proxy did not answer CONNECT: " + describe(read_error));
    // "HTTP/1.1 200 Connection established"
    auto line = std::string_view(answer).substr(0, answer.find("\r\n"));
    auto space = line.find(' ');
    // Stays 0 when the line has no space or no number after it, which the range check then
    // refuses. For "HTTP/1.1 407 Denied" parsing starts after the first space, reads 407 and stops
    // at the next space; the error then quotes "407 Denied".
    unsigned status = 0;
    if (space != std::string_view::npos)
        std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    if (status < 200 || status > 299)
        co_return fail("the proxy refused the tunnel: " + std::string(line.substr(space + 1)));
    // async_read_until may read past the blank line, and head_size counts only up to its end.
    // Extra bytes would stay in this local buffer and be missing from the stream that the next
    // user of the socket reads, so they are treated as an error.
    if (head_size != answer.size())
        co_return fail("the proxy sent data before the tunnel opened");
    co_return Status{};
}

Task<Result<TlsStream>> start_tls(tcp::socket socket, asio::ssl::context& context,
                                  std::string host) {
    TlsStream stream(std::move(socket), context);
    SSL* ssl = stream.native_handle();
    // The parameters belong to ssl and must be set before the handshake, which is when the
    // certificate is checked against them.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_literal(host)) {
        // No SNI for addresses (RFC 6066); the certificate must name the address.
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // A wildcard must fill a whole label: "*.example.com" can match, "f*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) {
        // A rejected certificate surfaces in ec only as a general handshake failure, so the
        // specific reason, such as an expired certificate, is taken from the verify result. When
        // that is X509_V_OK the fault lies elsewhere and ec is described.
        long verify = SSL_get_verify_result(ssl);
        std::string reason = verify != X509_V_OK ? std::string("certificate rejected: ") +
                                                       X509_verify_cert_error_string(verify)
                                                 : describe(ec);
        co_return fail("TLS handshake with " + host + " failed: " + reason);
    }
    co_return std::move(stream);
}

std::string proxy_authorization(std::string_view userinfo) {
    if (userinfo.empty())
        return {};
    // Userinfo is escaped in a URL but credentials are sent raw, so "user:p%40ss" is decoded to
    // "user:p@ss" before the Base64 step.
    return "Basic " + base64_encode(percent_decode(userinfo));
}

bool is_cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

void forward_cancellation(asio::cancellation_slot caller,
                          std::shared_ptr<asio::cancellation_signal> signal, Strand strand) {
    // A slot without a signal behind it cannot take a handler, and no cancellation can come from
    // it.
    if (!caller.is_connected())
        return;
    caller.assign(
        [signal = std::move(signal), strand = std::move(strand)](asio::cancellation_type type) {
            // The caller may cancel from outside the strand, and a cancellation signal is not
            // thread-safe, so the emit is posted to the strand instead of being run here.
            asio::post(strand, [signal, type] { signal->emit(type); });
        });
}

} // namespace parlox::net_detail
