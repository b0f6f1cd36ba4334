// The HTTP client against the local simulators over real sockets.
#include "parlox/mockcloud/proxy.hpp"
#include "parlox/mockcloud/server.hpp"
#include "parlox/net/http.hpp"
#include "parlox/util/text.hpp"
#include "support/run_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using mockcloud::Fault;
using mockcloud::Framing;
using mockcloud::MockServer;
using mockcloud::Reply;
using test::run_task;

Result<HttpResponse> send(const HttpClient& client, HttpRequest request) {
    return run_task(client.request(std::move(request)));
}

Result<HttpResponse> get(const HttpClient& client, std::string url) {
    return send(client, HttpRequest::get(std::move(url)));
}

HttpClientOptions direct() {
    HttpClientOptions options;
    options.proxy = ProxyMode::Off;
    return options;
}

TEST(HttpClient, GetSendsHeadersAndReadsTheResponse) {
    MockServer server({.http = [](const mockcloud::Request&) {
        Reply reply = Reply::json(R"({"ok":true})");
        reply.headers.add("X-Request-Id", "r-1");
        return reply;
    }});
    HttpClient client(direct());
    auto request = HttpRequest::get(server.http_url("/v1/account/me?x=1"));
    request.headers.add("Authorization", "Bearer token-1");

    auto response = send(client, request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->status_line(), "200 OK");
    EXPECT_EQ(response->headers.get("x-request-id"), "r-1");
    EXPECT_EQ(response->text(), R"({"ok":true})");
    EXPECT_EQ(response->url, server.http_url("/v1/account/me?x=1"));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/v1/account/me?x=1");
    EXPECT_EQ(seen[0].headers.get("Authorization"), "Bearer token-1");
    EXPECT_EQ(seen[0].headers.get("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(seen[0].headers.contains("User-Agent"));
}

TEST(HttpClient, PostsJsonBodiesAsGiven) {
    MockServer server({.http = [](const mockcloud::Request& request) {
        return Reply::json(request.body);
    }});
    HttpClient client(direct());
    std::string body = R"({"target_lang":"VI","text":["你好 ⟦T0⟧"]})";
    auto response = send(client, HttpRequest::post_json(server.http_url("/v2/translate"), body));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->text(), body);

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(seen.headers.get("Content-Length"), std::to_string(body.size()));
}

TEST(HttpClient, MultipartBodyArrivesIntact) {
    MockServer server({.http = [](const mockcloud::Request&) {
        return Reply::json(R"({"file":{"file_id":7}})");
    }});
    HttpClient client(direct());
    MultipartForm form;
    form.add_text("purpose", "voice_clone");
    std::vector<std::uint8_t> sample = {'R', 'I', 'F', 'F', 0, 1, '\r', '\n', '-', '-', 0xFE, 0xFF};
    ASSERT_TRUE(form.add_file("file", "sample.wav", "audio/wav", sample));

    auto response = send(client, HttpRequest::post_form(server.http_url("/v1/files/upload"), form));
    ASSERT_TRUE(response) << response.error();

    auto seen = server.requests().at(0);
    auto content_type = std::string(seen.headers.get("Content-Type").value_or(""));
    ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary=")) << content_type;
    std::string boundary = "--" + content_type.substr(content_type.find('=') + 1);
    std::string expected =
        boundary + "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nvoice_clone\r\n" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sample.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        std::string(sample.begin(), sample.end()) + "\r\n" + boundary + "--\r\n";
    EXPECT_EQ(seen.body, expected);
}

TEST(HttpClient, ReadsEveryBodyFraming) {
    std::string body;
    for (int i = 0; i < 100; ++i)
        body += "段落" + std::to_string(i) + ";";
    mockcloud::TestCertificates certificates;
    for (auto framing : {Framing::ContentLength, Framing::Chunked, Framing::UntilClose}) {
        for (bool tls : {false, true}) {
            MockServer server({.http =
                                   [&](const mockcloud::Request&) {
                                       Reply reply = Reply::text(body);
                                       reply.framing = framing;
                                       return reply;
                                   },
                               .tls = tls ? &certificates : nullptr});
            auto options = direct();
            options.extra_ca_file = certificates.ca_file();
            HttpClient client(options);
            auto response = get(client, server.http_url("/"));
            SCOPED_TRACE(testing::Message()
                         << "framing " << static_cast<int>(framing) << " tls " << tls);
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->text(), body);
        }
    }
}

TEST(HttpClient, DecodesTheBodyByItsCharset) {
    MockServer server({.http = [](const mockcloud::Request& request) {
        if (request.path() == "/gbk")
            return Reply::text("\xC4\xE3\xBA\xC3", 200, "text/plain; charset=GBK");
        if (request.path() == "/latin1")
            return Reply::text("caf\xE9", 200, "text/html; charset=ISO-8859-1");
        return Reply::text("bad \xFF byte", 200, "application/json");
    }});
    HttpClient client(direct());
    EXPECT_EQ(get(client, server.http_url("/gbk"))->text(), "你好");
    EXPECT_EQ(get(client, server.http_url("/latin1"))->text(), "café");
    EXPECT_EQ(get(client, server.http_url("/utf8"))->text(), "bad \xEF\xBF\xBD byte");
}

TEST(HttpClient, ErrorStatusesAreResponses) {
    std::string long_body(300, 'x');
    MockServer server({.http = [&](const mockcloud::Request& request) {
        if (request.path() == "/quota") {
            Reply reply = Reply::text(long_body, 456);
            reply.reason = "Quota Exceeded";
            return reply;
        }
        return Reply::json(R"({"message":"Wrong key"})", 403);
    }});
    HttpClient client(direct());
    auto forbidden = get(client, server.http_url("/translate"));
    ASSERT_TRUE(forbidden) << forbidden.error();
    EXPECT_FALSE(forbidden->is_success());
    EXPECT_EQ(forbidden->status_line(), "403 Forbidden");
    EXPECT_EQ(forbidden->text(), R"({"message":"Wrong key"})");

    auto quota = get(client, server.http_url("/quota"));
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->status_line(), "456 Quota Exceeded");
    EXPECT_EQ(first_chars(*quota->text(), 150), std::string(150, 'x'));
}

TEST(HttpClient, BrokenPeersAndRefusedConnections) {
    MockServer server({.http = [](const mockcloud::Request& request) {
        Reply reply = Reply::json(R"({"translations":[{"text":"a long enough answer"}]})");
        reply.fault = request.path() == "/cut" ? Fault::CloseMidBody : Fault::CloseWithoutReply;
        return reply;
    }});
    HttpClient client(direct());

    // The head arrived, the body did not: a response whose body cannot be read.
    auto cut = get(client, server.http_url("/cut"));
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->status, 200u);
    ASSERT_TRUE(cut->body_error);
    EXPECT_FALSE(cut->text());

    auto silent = get(client, server.http_url("/hangup"));
    ASSERT_FALSE(silent);
    EXPECT_NE(silent.error().find("closed before a response arrived"), std::string::npos)
        << silent.error();

    auto port = mockcloud::unused_port();
    auto refused = get(client, "http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("could not connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << refused.error();
}

TEST(HttpClient, MalformedAddressesFailWithoutTraffic) {
    HttpClient client(direct());
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/", "http://127.0.0.1:99999/"})
        EXPECT_FALSE(get(client, url)) << url;
    auto request = HttpRequest::get("http://127.0.0.1:1/");
    request.headers.add("Authorization", "Bearer a\r\nX-Injected: 1");
    auto injected = send(client, request);
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(), "invalid value for header Authorization");
}

TEST(HttpClient, BodyLimit) {
    MockServer server({.http = [](const mockcloud::Request&) {
        return Reply::text(std::string(5000, 'b'));
    }});
    auto options = direct();
    options.max_body_bytes = 1000;
    HttpClient client(options);
    auto response = get(client, server.http_url("/"));
    ASSERT_TRUE(response) << response.error();
    ASSERT_TRUE(response->body_error);
    EXPECT_NE(response->body_error->find("larger than 1000 bytes"), std::string::npos);
}

TEST(HttpClient, TimeOuts) {
    MockServer slow({.http = [](const mockcloud::Request& request) {
        Reply reply = Reply::json("{}");
        reply.delay = request.path() == "/slow" ? 20s : 50ms;
        return reply;
    }});
    mockcloud::SilentServer silent;

    auto options = direct();
    options.connect_timeout = 5s;
    options.request_timeout = 300ms;
    HttpClient bounded(options);
    auto late = run_task(bounded.request(HttpRequest::get(slow.http_url("/slow"))), 10s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the request timed out");

    // A slow answer within the limit is fine.
    options.request_timeout = 10s;
    EXPECT_TRUE(send(HttpClient(options), HttpRequest::get(slow.http_url("/quick"))));

    // TCP completes but TLS never does: the connect time-out covers the handshake.
    auto connect_options = direct();
    connect_options.connect_timeout = 300ms;
    HttpClient connecting(connect_options);
    auto stuck = run_task(connecting.request(HttpRequest::get(
                              "https://127.0.0.1:" + std::to_string(silent.port()) + "/")),
                          10s);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(),
              "connecting to 127.0.0.1:" + std::to_string(silent.port()) + " timed out");
}

TEST(HttpClient, ADroppedRequestStopsAtOnce) {
    MockServer server({.http = [](const mockcloud::Request&) {
        Reply reply = Reply::json("{}");
        reply.delay = 60s;
        return reply;
    }});
    // The caller gives up after 100 ms; if the request ignored the cancellation the race
    // would wait for the 60 s answer and trip the hang guard.
    auto race = [](HttpClient client, std::string url) -> Task<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
        auto outcome = co_await (client.request(HttpRequest::get(url)) ||
                                 timer.async_wait(boost::asio::use_awaitable));
        co_return outcome.index() == 1;
    };
    EXPECT_TRUE(run_task(race(HttpClient(direct()), server.http_url("/")), 10s));
}

TEST(HttpClient, Redirects) {
    MockServer other({.http = [](const mockcloud::Request&) {
        return Reply::json(R"({"where":"other"})");
    }});
    std::string other_url = other.http_url("/landing");
    MockServer server({.http = [&](const mockcloud::Request& request) {
        auto path = request.path();
        if (path == "/old")
            return Reply::redirect(302, "/new?x=1");
        if (path == "/see-other")
            return Reply::redirect(303, "new");
        if (path == "/temporary")
            return Reply::redirect(307, "/new");
        if (path == "/away")
            return Reply::redirect(301, other_url);
        if (path == "/loop")
            return Reply::redirect(302, "/loop");
        return Reply::json(R"({"where":"new"})");
    }});

    HttpClient following(direct());
    auto followed = get(following, server.http_url("/old"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200u);
    EXPECT_EQ(followed->url, server.http_url("/new?x=1"));

    auto see_other =
        send(following, HttpRequest::post_json(server.http_url("/see-other"), R"({"a":1})"));
    ASSERT_TRUE(see_other);
    auto temporary =
        send(following, HttpRequest::post_json(server.http_url("/temporary"), R"({"b":2})"));
    ASSERT_TRUE(temporary);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[3].method, "GET"); // 303 turns the POST into a GET without body
    EXPECT_EQ(seen[3].body, "");
    EXPECT_FALSE(seen[3].headers.contains("Content-Type"));
    EXPECT_EQ(seen[5].method, "POST"); // 307 repeats it
    EXPECT_EQ(seen[5].body, R"({"b":2})");

    // Credentials stay with the server they were meant for.
    auto request = HttpRequest::get(server.http_url("/away"));
    request.headers.add("Authorization", "Bearer secret");
    auto away = send(following, request);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->text(), R"({"where":"other"})");
    EXPECT_FALSE(other.requests().at(0).headers.contains("Authorization"));

    auto loop = get(following, server.http_url("/loop"));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "too many redirects");

    auto options = direct();
    options.redirects = Redirects::DontFollow;
    auto not_followed = get(HttpClient(options), server.http_url("/old"));
    ASSERT_TRUE(not_followed);
    EXPECT_EQ(not_followed->status, 302u);
    EXPECT_EQ(not_followed->headers.get("Location"), "/new?x=1");
}

TEST(HttpClient, TlsVerifiesThePeer) {
    mockcloud::TestCertificates certificates;
    MockServer server({.http = [](const mockcloud::Request&) { return Reply::json("{}"); },
                       .tls = &certificates});

    auto trusting = direct();
    trusting.extra_ca_file = certificates.ca_file();
    auto trusted = get(HttpClient(trusting), server.http_url("/"));
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->status, 200u);

    // By name: SNI and the host-name check.
    auto by_name =
        get(HttpClient(trusting), "https://localhost:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(by_name) << by_name.error();

    auto untrusted = get(HttpClient(direct()), server.http_url("/"));
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate rejected"), std::string::npos)
        << untrusted.error();

    auto missing_ca = direct();
    missing_ca.extra_ca_file = "/nonexistent/ca.pem";
    auto unloadable = get(HttpClient(missing_ca), server.http_url("/"));
    ASSERT_FALSE(unloadable);
    EXPECT_NE(unloadable.error().find("could not load CA file"), std::string::npos)
        << unloadable.error();
}

TEST(HttpClient, TlsRefusesACertificateForAnotherHost) {
    mockcloud::TestCertificates certificates({"other.example"});
    MockServer server({.http = [](const mockcloud::Request&) { return Reply::json("{}"); },
                       .tls = &certificates});
    auto options = direct();
    options.extra_ca_file = certificates.ca_file();
    for (auto host : {"127.0.0.1", "localhost"}) {
        auto response = get(HttpClient(options),
                            "https://" + std::string(host) + ":" + std::to_string(server.port()));
        ASSERT_FALSE(response) << host;
        EXPECT_NE(response.error().find("mismatch"), std::string::npos) << response.error();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, PlainRequestsThroughAProxyUseTheAbsoluteForm) {
    MockServer proxy({.http = [](const mockcloud::Request&) {
        return Reply::text("via proxy");
    }});
    HttpClientOptions options;
    ProxySettings settings;
    settings.http_proxy = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
    options.proxy_settings = settings;
    auto response = get(HttpClient(options), "http://api.example.invalid/v1/x?q=1");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->text(), "via proxy");

    auto seen = proxy.requests().at(0);
    EXPECT_EQ(seen.target, "http://api.example.invalid/v1/x?q=1");
    EXPECT_EQ(seen.headers.get("Host"), "api.example.invalid");
    EXPECT_EQ(seen.headers.get("Proxy-Authorization"), "Basic dXNlcjpwQHNz"); // user:p@ss

    // With proxies off the same settings are ignored: this goes straight to a closed port.
    options.proxy = ProxyMode::Off;
    auto direct_attempt = get(HttpClient(options),
                              "http://127.0.0.1:" + std::to_string(mockcloud::unused_port()) + "/");
    ASSERT_FALSE(direct_attempt);
    EXPECT_NE(direct_attempt.error().find("could not connect"), std::string::npos);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, TlsThroughAProxyTunnel) {
    mockcloud::TestCertificates certificates;
    MockServer server(
        {.http = [](const mockcloud::Request&) { return Reply::json(R"({"tunnelled":true})"); },
         .tls = &certificates});
    mockcloud::TunnelProxy tunnel;
    HttpClientOptions options;
    options.extra_ca_file = certificates.ca_file();
    options.proxy_settings =
        ProxySettings{.http_proxy = "", .https_proxy = tunnel.url(), .no_proxy = {}};
    auto response = get(HttpClient(options), server.http_url("/v1/get_voice"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->text(), R"({"tunnelled":true})");
    auto connects = tunnel.requests();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].method, "CONNECT");
    EXPECT_EQ(connects[0].target, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.requests().at(0).target, "/v1/get_voice");
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
    std::atomic<int> served = 0;
    MockServer server({.http = [&](const mockcloud::Request& request) {
        ++served;
        return Reply::text(request.path());
    }});
    HttpClient client(direct());
    auto many = [](HttpClient shared, std::string base) -> Task<int> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto one = [](HttpClient c, std::string url) -> Task<bool> {
            auto response = co_await c.request(HttpRequest::get(url));
            co_return response && response->text() == Url::parse(url)->path;
        };
        auto [a, b, c] = co_await (one(shared, base + "/a") && one(shared, base + "/b") &&
                                   one(shared, base + "/c"));
        co_return int(a) + int(b) + int(c);
    };
    EXPECT_EQ(run_task(many(client, server.http_url("")), 20s), 3);
    EXPECT_EQ(served.load(), 3);
}

} // namespace
} // namespace parlox
