// The HTTP exchange itself; the one Beast translation unit of the HTTP client.
#include "parlox/net/http.hpp"
#include "parlox/net/replay.hpp"

#include "parlox/net/text.hpp"
#include "transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace parlox {

namespace http = boost::beast::http;
using namespace net_detail;

// Built once by the constructor and then shared as const by the requests that run on it, so
// nothing here may change after construction.
struct HttpClient::State {
    HttpClientOptions options;
    ProxySettings proxies; // empty when proxies are off
    std::shared_ptr<asio::ssl::context> tls;
    // Why tls is null. The constructor only stores this text; open_connection reports it when an
    // https target is asked for, so plain http works without a TLS context.
    std::string tls_error;
};

namespace {

// Makes each awaited operation hand back its error code as a value, so the callers below can word
// their own failures instead of catching exceptions.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t header_limit = 64 * 1024;
constexpr std::string_view user_agent = "Parlox/0.1";

// One hop as it will be travelled. Without a proxy the connection goes straight to target; with
// one, target still names the server that has to answer.
struct Route {
    Url target;
    std::optional<Url> proxy;
};

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The test for whether credentials may follow a redirect. All three parts must match, so moving
// from http to https on the same host already counts as another origin.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

Result<http::request<http::string_body>> build_message(const HttpRequest& request,
                                                       const Route& route) {
    http::request<http::string_body> message;
    auto verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) {
        // A method Beast doesn't know is still sent if it is a valid HTTP token, which is the same
        // grammar as a header name. This keeps spaces and line breaks out of the request line.
        if (!is_valid_header_name(request.method))
            return fail("invalid request method");
        message.method_string(request.method);
    } else {
        message.method(verb);
    }
    bool absolute_form = route.proxy && !route.target.is_secure();
    if (absolute_form) {
        Url without_fragment = route.target;
        without_fragment.fragment.reset();
        message.target(without_fragment.to_string());
    } else {
        message.target(route.target.target());
    }
    message.version(11);
    // The checks stop a name or value with a line break from adding header lines of its own.
    // insert() keeps repeated names as separate fields, whereas the set() calls below replace
    // whatever the caller gave.
    for (const auto& field : request.headers) {
        if (!is_valid_header_name(field.name))
            return fail("invalid header name");
        if (!is_valid_header_value(field.value))
            return fail("invalid value for header " + field.name);
        message.insert(field.name, field.value);
    }
    if (!request.headers.contains("Host"))
        message.set(http::field::host, route.target.host_header());
    if (!request.headers.contains("User-Agent"))
        message.set(http::field::user_agent, user_agent);
    // Only a forwarded plain request carries the proxy credentials itself. For https they go out
    // with CONNECT in open_tunnel, so the target server doesn't receive them.
    if (absolute_form && !route.proxy->userinfo.empty())
        message.set(http::field::proxy_authorization, proxy_authorization(route.proxy->userinfo));
    // One exchange per connection: say so, so the server need not keep it open.
    message.set(http::field::connection, "close");
    message.body() = request.body;
    // POST, PUT and PATCH state their length even when the body is empty, so the server doesn't
    // have to guess whether one follows. A GET with an empty body gets no Content-Length from
    // here.
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put ||
        verb == http::verb::patch)
        message.content_length(request.body.size());
    return message;
}

// Reads the response to a request; `is_head` says the request was a HEAD, whose response
// has no body whatever its head says.
template <class Stream>
Task<Result<HttpResponse>> read_response(Stream& stream, bool is_head, std::size_t max_body,
                                         std::string where) {
    // Lives across the loop and the body read, because one read may bring in bytes beyond the head
    // being parsed. A fresh buffer per round would lose them.
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    for (;;) {
        // A Beast parser handles a single message, so each interim answer needs a new one, with
        // its limits set again.
        parser.emplace();
        parser->header_limit(header_limit);
        parser->body_limit(max_body);
        // Without this the parser would take a Content-Length in the answer to a HEAD at its word
        // and wait for a body that doesn't come.
        if (is_head)
            parser->skip(true);
        auto [ec, read] = co_await http::async_read_header(stream, buffer, *parser, use_tuple);
        // A Content-Length beyond the limit is refused as soon as the head is parsed.
        if (ec == http::error::body_limit && parser->is_header_done())
            break;
        if (ec == http::error::end_of_stream || ec == asio::error::eof)
            co_return fail("the connection to " + where + " closed before a response arrived");
        if (ec)
            co_return fail("no response from " + where + ": " + describe(ec));
        // Interim answers (100 Continue and the like) precede the real one.
        auto status = parser->get().result_int();
        // 101 ends the interim answers even though it is in the 1xx range, since no further HTTP
        // response follows it. After a 100 or 103 the loop reads the next head.
        if (status < 100 || status >= 200 || status == 101)
            break;
    }

    HttpResponse response;
    const auto& head = parser->get();
    response.status = head.result_int();
    response.reason = std::string(head.reason());
    for (const auto& field : head)
        response.headers.add(std::string(field.name_string()), std::string(field.value()));
    // Already done when the message has no body, as after a HEAD or with a 204.
    if (!parser->is_done()) {
        // If the announced length is over the limit, the loop above was left with that error
        // already. It is set again here without reading, so both ways of exceeding the limit end
        // in the same message.
        auto [ec, read] =
            parser->get().has_content_length() && *parser->content_length() > max_body
                ? std::tuple{boost::system::error_code(http::error::body_limit), std::size_t{0}}
                : co_await http::async_read(stream, buffer, *parser, use_tuple);
        // From here on a failure no longer fails the request: the caller gets status and headers,
        // with body_error saying why the body is incomplete.
        if (ec == http::error::body_limit)
            response.body_error =
                "the response body is larger than " + std::to_string(max_body) + " bytes";
        else if (ec)
            response.body_error = "reading the response body failed: " + describe(ec);
    }
    // After an error this is the part of the body stored so far, possibly nothing.
    response.body = std::move(parser->get().body());
    co_return response;
}

template <class Stream>
Task<Result<HttpResponse>> exchange(Stream& stream, http::request<http::string_body> message,
                                    std::size_t max_body, std::string where) {
    // The message is a by-value parameter because the write only refers to it; the coroutine frame
    // keeps it alive until the write ends.
    auto [write_error, written] = co_await http::async_write(stream, message, use_tuple);
    if (write_error)
        co_return fail("could not send the request to " + where + ": " + describe(write_error));
    co_return co_await read_response(stream, message.method() == http::verb::head, max_body,
                                     std::move(where));
}

// A connection to the server, plain or through TLS.
struct Connection {
    // open_connection fills exactly one of the two: plain for an http target, tls for an https
    // one. connect_and_exchange relies on that when it dereferences plain after finding tls empty.
    std::optional<tcp::socket> plain;
    std::optional<TlsStream> tls;
};

// TCP to the server or proxy, the CONNECT tunnel, TLS: everything the connect time-out
// covers.
Task<Result<Connection>> open_connection(std::shared_ptr<const HttpClient::State> state,
                                         Route route) {
    const Url& target = route.target;
    // Only the TCP connection is made to the proxy. The tunnel, the TLS handshake and the
    // certificate check all concern target.
    const Url& first_hop = route.proxy ? *route.proxy : target;
    auto socket = co_await connect_tcp(first_hop.host, first_hop.effective_port());
    if (!socket)
        co_return fail(socket.error());
    Connection connection;
    if (!target.is_secure()) {
        connection.plain = std::move(*socket);
        co_return connection;
    }
    if (!state->tls)
        co_return fail(state->tls_error);
    if (route.proxy) {
        // The tunnel must stand before TLS starts: CONNECT is read by the proxy in clear text, and
        // the handshake after it is with the server at the far end.
        auto tunnel =
            co_await open_tunnel(*socket, endpoint_text(target.host, target.effective_port()),
                                 proxy_authorization(route.proxy->userinfo));
        if (!tunnel)
            co_return fail(tunnel.error());
    }
    auto tls = co_await start_tls(std::move(*socket), *state->tls, target.host);
    if (!tls)
        co_return fail(tls.error());
    connection.tls = std::move(*tls);
    co_return connection;
}

// Runs one hop on a connection of its own. The connect time-out covers only open_connection;
// sending and reading are bounded by the request time-out that perform sets around all hops.
Task<Result<HttpResponse>> connect_and_exchange(std::shared_ptr<const HttpClient::State> state,
                                                Route route,
                                                http::request<http::string_body> message) {
    std::string where = endpoint_text(route.target.host, route.target.effective_port());
    // Two layers of result: an empty outer one means the time ran out, while a filled one may
    // still hold the error from open_connection.
    auto connection =
        co_await within(state->options.connect_timeout, open_connection(state, route));
    if (!connection)
        co_return fail("connecting to " + where + " timed out");
    if (!*connection)
        co_return fail(connection->error());
    auto max_body = state->options.max_body_bytes;
    if (auto& tls = (*connection)->tls)
        co_return co_await exchange(*tls, std::move(message), max_body, where);
    co_return co_await exchange(*(*connection)->plain, std::move(message), max_body, where);
}

// Each round parses the address, picks the proxy, builds the message and exchanges it, then either
// returns the response or rewrites request for the next round. Changes to request therefore last
// for all later hops.
Task<Result<HttpResponse>> follow_redirects(std::shared_ptr<const HttpClient::State> state,
                                            HttpRequest request) {
    const auto& options = state->options;
    for (std::size_t hop = 0;; ++hop) {
        auto url = Url::parse(request.url);
        if (!url)
            co_return fail("invalid address: " + url.error());
        // Checked in every round, so a redirect can't lead to another scheme either.
        if (url->scheme != "http" && url->scheme != "https")
            co_return fail("unsupported address scheme \"" + url->scheme + "\"");

        Route route{*url, std::nullopt};
        if (options.proxy == ProxyMode::System) {
            if (auto proxy = state->proxies.proxy_for(*url)) {
                auto proxy_url = Url::parse(
                    proxy->find("://") == std::string::npos ? "http://" + *proxy : *proxy);
                if (!proxy_url || proxy_url->scheme != "http")
                    co_return fail("the proxy address is not a valid http:// address");
                route.proxy = std::move(*proxy_url);
            }
        }
        auto message = build_message(request, route);
        if (!message)
            co_return fail(message.error());

        auto response = co_await connect_and_exchange(state, route, std::move(*message));
        if (!response)
            co_return response;
        // Records the address that gave this response, which after redirects differs from the one
        // first asked for.
        response->url = url->to_string();

        auto location = response->headers.get("Location");
        // A redirect status without a Location can't be followed, so it is returned as an ordinary
        // response.
        if (options.redirects == Redirects::DontFollow || !is_redirect(response->status) ||
            !location)
            co_return response;
        // hop counts the redirects already followed. With max_redirects at 2, up to three requests
        // are sent, and a redirect in the third response is an error.
        if (hop >= options.max_redirects)
            co_return fail("too many redirects");
        // Location may be relative, so it is resolved against the address of this hop, not the
        // first one.
        auto next = url->resolve(*location);
        if (!next)
            co_return fail("invalid redirect address: " + next.error());

        unsigned status = response->status;
        // 303 turns everything but HEAD into a GET; 301 and 302 do so only for POST. A PUT
        // answered with 302, or a POST answered with 307 or 308, is repeated with its method and
        // body.
        bool becomes_get = status == 303
                               ? request.method != "HEAD"
                               : (status == 301 || status == 302) && request.method == "POST";
        if (becomes_get) {
            request.method = "GET";
            request.body.clear();
            request.headers.remove("Content-Type");
            request.headers.remove("Content-Length");
        }
        // Credentials meant for one server are not handed to another.
        if (!same_origin(*url, *next)) {
            // They stay removed for the rest of the chain, even if a later redirect leads back to
            // the first server.
            request.headers.remove("Authorization");
            request.headers.remove("Cookie");
        }
        next->fragment.reset();
        request.url = next->to_string();
    }
}

Task<Result<HttpResponse>> perform(std::shared_ptr<const HttpClient::State> state,
                                   HttpRequest request) {
    try {
        // One limit for the whole chain of redirects, not one per hop.
        auto limit = state->options.request_timeout;
        auto response = co_await within(limit, follow_redirects(state, std::move(request)));
        if (!response)
            co_return fail("the request timed out");
        co_return std::move(*response);
    } catch (const std::exception& error) {
        co_return fail(std::string("the request failed: ") + error.what());
    }
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) {
    auto state = std::make_shared<State>();
    // Settings passed by the caller replace those of the environment; the two are not merged.
    if (options.proxy == ProxyMode::System)
        state->proxies =
            options.proxy_settings ? *options.proxy_settings : ProxySettings::from_environment();
    auto tls = shared_tls_context(options.extra_ca_file);
    if (tls)
        state->tls = std::move(*tls);
    else
        state->tls_error = tls.error();
    // Moved last, because the lines above still read the proxy settings and the CA file from
    // options.
    state->options = std::move(options);
    m_state = std::move(state);
}

Task<Result<HttpResponse>> HttpClient::request(HttpRequest request) const {
    auto executor = co_await asio::this_coro::executor;
    try {
        // Each request runs on its own strand: the time-out races the exchange, and the
        // two must not run on two threads of a pool at once.
        co_return co_await on_strand(asio::make_strand(executor),
                                     perform(m_state, std::move(request)));
    } catch (const std::exception& error) {
        co_return fail(std::string("the request failed: ") + error.what());
    }
}

namespace {

Task<void> replay_response(std::shared_ptr<boost::beast::test::stream> stream, std::size_t max_body,
                           std::shared_ptr<Result<HttpResponse>> out) {
    *out = co_await read_response(*stream, false, max_body, std::string("the peer"));
}

} // namespace

// Runs read_response on bytes from memory, on a private io_context, so parsing and limits are
// those of a real exchange. It blocks until the response is complete or has failed.
Result<HttpResponse> replay_http_response(std::string_view bytes) {
    asio::io_context context;
    auto stream = std::make_shared<boost::beast::test::stream>(context, bytes);
    // Marks the end of the bytes as the peer closing. A response cut short then ends with an error
    // instead of leaving the read waiting, and a body without a length ends here.
    stream->close_remote();
    // This text is what the caller gets if the coroutine ends by an exception before storing a
    // result, since detached drops that exception.
    auto response = std::make_shared<Result<HttpResponse>>(fail("nothing was read"));
    asio::co_spawn(context, replay_response(stream, HttpClientOptions().max_body_bytes, response),
                   asio::detached);
    context.run();
    return std::move(*response);
}

} // namespace parlox
