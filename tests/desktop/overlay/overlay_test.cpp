// The overlay's server over real loopback sockets: who is served what, the limits that keep
// a local process without the token from blanking the page, and the address kept across
// starts.

#include "parlox/net/url.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/overlay/request.hpp"
#include "parlox/runtime/time.hpp"

#include "support/eventually.hpp"
#include "support/raw_socket.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlox::overlay {
namespace {

using nlohmann::json;
using test::RawSocket;
using namespace std::chrono_literals;

// Without a line end `find` gives npos and the whole text comes back, so a failed comparison
// prints all that was received.
std::string status_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// A bare connection for floods: one descriptor, nothing read unless asked.
class Connection {
public:
    // The outcome of connecting is kept instead of asserted, so the flood test can open hundreds
    // and check them together. When no descriptor could be made, `connect` fails on -1 and
    // `m_connected` is false.
    explicit Connection(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // The vector of the flood test moves its elements as it grows. The source must be left with
    // -1, or its destructor would close the descriptor that the new element still uses.
    Connection(Connection&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_connected(other.m_connected) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connected() const { return m_connected; }
    // The server may have closed its side already. MSG_NOSIGNAL turns that into an ignored error,
    // where a SIGPIPE would end the whole test program.
    void send(std::string_view bytes) {
        (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    // Owned by this object; -1 when there is nothing to close, after a move or a failed `socket`.
    int m_fd;
    bool m_connected = false;
};

class OverlayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so tests running side by side don't collide.
        // The helpers below therefore ask the server for its port.
        auto started = OverlayServer::start(m_runtime.executor(), {m_token, 0});
        ASSERT_TRUE(started) << started.error();
        m_server = std::move(*started);
    }

    // Serves both as the address to connect to and as the Host the server demands, which must
    // include the port.
    std::string authority() const { return "127.0.0.1:" + std::to_string(m_server->port()); }
    std::string host_line() const { return "Host: " + authority() + "\r\n"; }
    // The last line end makes the blank line that completes the head; without it the server would
    // go on waiting for more.
    std::string request(const std::string& target) const {
        return "GET " + target + " HTTP/1.1\r\n" + host_line() + "\r\n";
    }

    // The whole answer to one request; the server closes the connection after it.
    std::string fetch(const std::string& head) {
        // Reads until the connection closes, so this suits answers that end. An accepted event
        // stream stays open and needs `open_stream`.
        RawSocket socket(authority());
        socket.send(head);
        return socket.receive_all();
    }
    std::string get(const std::string& target) { return fetch(request(target)); }

    // A stream of caption events whose head has been read.
    std::unique_ptr<RawSocket> open_stream(const std::string& token) {
        auto socket = std::make_unique<RawSocket>(authority());
        socket->send(request("/events?token=" + token));
        // The head and the retry record are consumed here in the order they arrive, so that the
        // first `next_event` on the socket finds the current captions.
        EXPECT_NE(socket->receive_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
        EXPECT_EQ(socket->receive_until("\n\n"), "retry: 1000\n\n");
        return socket;
    }
    // Cuts the six characters of "data: " from the front and the two line ends from the back,
    // hence size - 8: an event of 20 bytes holding {"lines":[]} leaves 12. An event shorter than
    // the prefix makes `substr` throw, which fails the test.
    static std::string next_event(RawSocket& socket) {
        auto event = socket.receive_until("\n\n");
        EXPECT_TRUE(event.starts_with("data: ")) << event;
        return event.substr(6, event.size() - 8);
    }

    // 32 lowercase hexadecimal digits, the form that the `KeptAddress` tests below show being
    // accepted from a file.
    const std::string m_token = "0123456789abcdef0123456789abcdef";
    // Declared before the server and so destroyed after it: the server runs on this runtime's
    // executor.
    Runtime m_runtime{2};
    std::unique_ptr<OverlayServer> m_server;
};

TEST_F(OverlayServerTest, ServesOnlyWithTheToken) {
    // As long as the real token, so it is refused for its value; the case with `substr(1)` covers
    // a token one digit short.
    const std::string wrong(m_token.size(), '0');
    struct Case {
        std::string target;
        std::string status;
    };
    // The token is checked before the path is looked up: /elsewhere answers 403 without it and 404
    // with it, so a caller without the token doesn't learn which pages exist. The script and the
    // style are the exceptions, as the page loads them by their bare names.
    const Case cases[] = {
        {"/captions", "HTTP/1.1 403 Forbidden"},
        {"/captions?token=" + wrong, "HTTP/1.1 403 Forbidden"},
        {"/captions?token=" + m_token.substr(1), "HTTP/1.1 403 Forbidden"},
        {"/events?token=", "HTTP/1.1 403 Forbidden"},
        {"/elsewhere", "HTTP/1.1 403 Forbidden"},
        {"/elsewhere?token=" + m_token, "HTTP/1.1 404 Not Found"},
        {"/captions?size=40&token=" + m_token, "HTTP/1.1 200 OK"},
        // The page's script and style hold nothing of the session.
        {"/overlay.js", "HTTP/1.1 200 OK"},
        {"/overlay.css", "HTTP/1.1 200 OK"},
        {"/app.js?token=" + m_token, "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(get(c.target)), c.status) << c.target;
    // Token and Host are right here, so the method is the one reason left to refuse.
    EXPECT_EQ(status_of(fetch("POST /captions?token=" + m_token + " HTTP/1.1\r\n" + host_line() +
                              "\r\n")),
              "HTTP/1.1 405 Method Not Allowed");

    auto page = get("/captions?token=" + m_token);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
              std::string::npos);
    // The page's own address contains the token, and a Referer header would carry it along to
    // whatever the page requests.
    EXPECT_NE(page.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"captions\""), std::string::npos);
    EXPECT_NE(page.find("overlay.js"), std::string::npos);

    // A browser source left with an old address says where the current one is.
    auto refused = get("/captions?token=" + wrong);
    EXPECT_NE(refused.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(refused.find("设置 → 音频设备 → OBS 字幕叠加"), std::string::npos);
    // The refusal explains where to find the address but must not give away the token it asks for.
    EXPECT_EQ(refused.find(m_token), std::string::npos);
}

TEST_F(OverlayServerTest, AnswersOnlyHttpOneToItsOwnAddress) {
    const auto target = "/captions?token=" + m_token;
    const auto port = std::to_string(m_server->port());
    struct Case {
        std::string head;
        std::string status;
    };
    // Host is matched without regard to case or surrounding blanks, but must name the loopback
    // address or localhost with this port. A missing or repeated Host is malformed (400), while a
    // well-formed one for another place is misdirected (421). In the last case the first of two
    // tokens counts, so the trailing `token=x` does no harm.
    const Case cases[] = {
        {"GET " + target + " HTTP/1.0\r\nHost: localhost:" + port + "\r\n\r\n", "200 OK"},
        {"GET " + target + " HTTP/1.1\r\nhost:  LOCALHOST:" + port + " \r\n\r\n", "200 OK"},
        {"GET " + target + " HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "421 Misdirected Request"},
        {"GET " + target + " HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n",
         "421 Misdirected Request"},
        {"GET " + target + " HTTP/1.1\r\n" + host_line() + host_line() + "\r\n", "400 Bad Request"},
        {"GET " + target + " HTTP/2.0\r\n" + host_line() + "\r\n",
         "505 HTTP Version Not Supported"},
        {"GET " + target + " HTTX/1.1\r\n" + host_line() + "\r\n", "400 Bad Request"},
        {"GET " + target + " HTTP/1.1\r\n" + host_line() + " folded\r\n\r\n", "400 Bad Request"},
        {"GET " + target + " HTTP/1.1\r\nHost : " + authority() + "\r\n\r\n", "400 Bad Request"},
        {"GET  " + target + " HTTP/1.1\r\n" + host_line() + "\r\n", "400 Bad Request"},
        {"GET captions HTTP/1.1\r\n" + host_line() + "\r\n", "400 Bad Request"},
        {"garbage\r\n\r\n", "400 Bad Request"},
        {"GET /captions?token=" + m_token + "&token=x HTTP/1.1\r\n" + host_line() + "\r\n",
         "200 OK"},
    };
    // The prefix is the same for all cases: a request in HTTP/1.0 or 2.0 is also answered with an
    // HTTP/1.1 status line.
    for (const auto& c : cases)
        EXPECT_EQ(status_of(fetch(c.head)), "HTTP/1.1 " + c.status) << c.head;
}

TEST_F(OverlayServerTest, HeadsThatTakeTooLongOrGrowTooLargeAreAnswered) {
    RawSocket large(authority());
    // 9035 bytes with no blank line: the head never completes, so the answer has to come from the
    // size limit and not from parsing.
    large.send("GET /captions HTTP/1.1\r\nX-Padding: " + std::string(9000, 'x'));
    EXPECT_EQ(status_of(large.receive_all()), "HTTP/1.1 431 Request Header Fields Too Large");

    RawSocket slow(authority());
    // A valid start that lacks its blank line. Nothing is wrong with it but the time it takes, so
    // the server's own deadline must end it.
    slow.send("GET /captions?token=" + m_token + " HTTP/1.1\r\n");
    auto answer = slow.receive_all_within(10s);
    ASSERT_TRUE(answer) << "the server kept the connection";
    EXPECT_EQ(status_of(*answer), "HTTP/1.1 408 Request Timeout");
}

TEST_F(OverlayServerTest, StreamsTheCurrentCaptionsThenEachChange) {
    auto first = open_stream(m_token);
    // A new stream is told the current state at once, even when there are no captions yet.
    EXPECT_EQ(next_event(*first), R"({"lines":[]})");

    std::vector<OverlayLine> one = {{"1", "你好", "Hello"}};
    // The line break inside the text is deliberate. JSON writes it as a backslash and an n, so the
    // event stays on one data line; a raw break would disturb the blank-line framing that
    // `next_event` relies on.
    std::vector<OverlayLine> two = {{"2", "再见\n", "Bye"}};
    const auto two_json = json{{"lines", {{{"id", "2"}, {"source", "再见\n"}, {"target", "Bye"}}}}};
    m_server->publish(one);
    m_server->publish(one); // no change, no event
    m_server->publish(two);
    auto event = json::parse(next_event(*first));
    // A stream that fell behind goes straight to the newest captions.
    if (event["lines"][0]["id"] == "1")
        event = json::parse(next_event(*first));
    // At most one event for "1" was skipped above. Had the repeated publish produced a second one
    // and the stream read it, `event` would still hold "1" and differ here.
    EXPECT_EQ(event, two_json);

    // A page that opens later starts with what is on screen now.
    auto second = open_stream(m_token);
    EXPECT_EQ(json::parse(next_event(*second)), two_json);
}

// The first call answers at once, every later one only after a long time.
Task<std::vector<OverlayLine>> draft_once(std::shared_ptr<std::atomic<int>> calls) {
    // `fetch_add` returns the count before the call: 0 lets the first call through, 1 or more
    // makes it wait like a feed without news. Without the wait, a follower that asks again after
    // each answer would spin.
    if (calls->fetch_add(1) > 0)
        co_await sleep_for(1h);
    co_return std::vector<OverlayLine>{{"draft", "大家", ""}};
}

TEST_F(OverlayServerTest, FollowsAFeed) {
    auto stream = open_stream(m_token);
    EXPECT_EQ(next_event(*stream), R"({"lines":[]})");
    // Shared, because calls may still be pending in the server when this test's body has ended.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The lambda is no coroutine itself; it passes the counter by value to `draft_once`, whose
    // frame keeps its own share across the wait.
    m_server->follow([calls] { return draft_once(calls); });
    EXPECT_EQ(json::parse(next_event(*stream))["lines"][0]["source"], "大家");
}

TEST_F(OverlayServerTest, ANewTokenEndsTheStreamsOfTheOldOne) {
    auto stream = open_stream(m_token);
    // Takes the captions off the stream first, so that what remains to be seen is its end.
    next_event(*stream);
    const std::string renewed = "fedcba9876543210fedcba9876543210";
    m_server->change_token(renewed);
    // An empty result means that the time ran out with the connection still open; whatever bytes
    // came before the close don't matter.
    EXPECT_TRUE(stream->receive_all_within(5s)) << "the old stream stayed open";
    EXPECT_EQ(status_of(get("/captions?token=" + m_token)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_of(get("/captions?token=" + renewed)), "HTTP/1.1 200 OK");
    // The port stays and the token alone changes in the address.
    EXPECT_EQ(m_server->url(), "http://127.0.0.1:" + std::to_string(m_server->port()) +
                                   "/captions?token=" + renewed);
}

TEST_F(OverlayServerTest, StopsWithOpenStreams) {
    auto stream = open_stream(m_token);
    RawSocket idle(authority()); // never sends a request
    // Destroys the server inside the test, while the clients and the runtime still live, so its
    // effect on them can be watched.
    m_server.reset();
    // Both connections end once the server is gone.
    EXPECT_TRUE(stream->receive_all_within(5s));
    EXPECT_TRUE(idle.receive_all_within(5s));
}

// A client that shuts its side with the request (a script, or a browser source closed as it
// connected) must not keep a stream place: once more of them than there are places came and
// went, a browser still gets its stream.
TEST_F(OverlayServerTest, AStreamWhoseClientClosedWithItsRequestEnds) {
    // 40 is more than the 32 places that the next test fills. Were places not given back, the
    // stream opened after the loop would be refused.
    for (int i = 0; i < 40; ++i) {
        RawSocket client(authority());
        client.send(request("/events?token=" + m_token));
        // Shuts the sending side alone; the client can still read, so the loop can wait for the
        // server to close.
        client.finish_sending();
        ASSERT_TRUE(client.receive_all_within(5s)) << "stream " << i << " stayed open";
    }
    auto stream = open_stream(m_token);
    EXPECT_EQ(next_event(*stream), R"({"lines":[]})");
}

TEST_F(OverlayServerTest, StreamsBeyondThePlacesAreRefused) {
    std::vector<std::unique_ptr<RawSocket>> streams;
    // As many as the server has places. `open_stream` reads the head of each answer, so all 32 are
    // established before the next request asks for one more.
    for (int i = 0; i < 32; ++i)
        streams.push_back(open_stream(m_token));
    EXPECT_EQ(status_of(get("/events?token=" + m_token)), "HTTP/1.1 503 Service Unavailable");
    // The page itself is still served, and a place freed is taken again.
    EXPECT_EQ(status_of(get("/captions?token=" + m_token)), "HTTP/1.1 200 OK");
    streams.pop_back();
    // The server learns of the closed connection in its own time, so a refusal right after
    // `pop_back` is no failure yet. A new probe asks again until one is accepted.
    EXPECT_TRUE(test::eventually([&] {
        RawSocket probe(authority());
        probe.send(request("/events?token=" + m_token));
        return probe.receive_until("\r\n") == "HTTP/1.1 200 OK\r\n";
    }));
}

// Any local process, without the token: hundreds of connections that send nothing or half a
// request and keep it open, and as many that send a whole request and never read the answer.
TEST_F(OverlayServerTest, ThePageIsServedWhileOthersHoldConnections) {
    // Keeps all 400 connections open until the end of the test; leaving the loop body closes none
    // of them.
    std::vector<Connection> held;
    // Even numbers send nothing, odd ones a request line with no end to its head.
    for (int i = 0; i < 200; ++i) {
        held.emplace_back(m_server->port());
        if (i % 2 == 1)
            held.back().send("GET /captions HTTP/1.1\r\n");
    }
    // Without the token, /captions brings the refusal page and /overlay.js the real script, so
    // both kinds of answer are left unread.
    for (int i = 0; i < 200; ++i) {
        held.emplace_back(m_server->port());
        held.back().send(request(i % 2 == 0 ? "/captions" : "/overlay.js"));
    }
    // Shows that the system completed the connections, not that the server kept them: it may drop
    // some to make room.
    ASSERT_TRUE(std::ranges::all_of(held, &Connection::connected));

    // The bound covers five pages and a stream together, so a request can't pass by waiting until
    // the held connections time out.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status_of(get("/captions?token=" + m_token)), "HTTP/1.1 200 OK") << i;
    auto stream = open_stream(m_token);
    EXPECT_EQ(next_event(*stream), R"({"lines":[]})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Another site on the port: it gets its requests once the server's own checks passed, and
// may take a connection over as a WebSocket; the captions stay where they were.
TEST_F(OverlayServerTest, ServesAMountedSiteBesideTheCaptions) {
    // The handler and the upgrade callback run on the runtime's threads while the test reads
    // `seen` and `taken`, so both are touched under this lock.
    std::mutex mutex;
    std::vector<Request> seen;
    std::optional<WebSocketConnection> taken;
    m_server->mount("/site/", [&](const Request& request) -> SiteAnswer {
        std::lock_guard lock(mutex);
        // Recorded before the path is looked at, so the count checked further down includes
        // whatever reached the site.
        seen.push_back(request);
        if (request.path != "/site/socket")
            return SiteReply{http_response("200 OK", "text/plain", "site " + request.path), true};
        // Called after the handler has returned and released its lock, so it takes the mutex
        // itself. Moving the connection into `taken` keeps it open beyond the callback.
        return SiteUpgrade{{}, [&](WebSocketConnection connection) {
                               std::lock_guard taking(mutex);
                               taken.emplace(std::move(connection));
                           }};
    });

    // No token is sent: paths under the mounted prefix are left to the site. The blank line in the
    // expected ending shows that the body is exactly the site's text.
    EXPECT_TRUE(get("/site/page").ends_with("\r\n\r\nsite /site/page"));
    // The Host check comes before the site; that this request never reached the handler is
    // confirmed by the size of `seen` below.
    EXPECT_EQ(status_of(fetch("GET /site/page HTTP/1.1\r\nHost: evil.example:" +
                              std::to_string(m_server->port()) + "\r\n\r\n")),
              "HTTP/1.1 421 Misdirected Request");
    EXPECT_EQ(status_of(get("/captions?token=" + m_token)), "HTTP/1.1 200 OK");
    // Shares the letters of "/site/" but not the whole prefix with its slash, so it falls to the
    // server itself, which asks for the token.
    EXPECT_EQ(status_of(get("/sitemap")), "HTTP/1.1 403 Forbidden");

    // The address is taken by value so that the coroutine's frame owns it while the connection is
    // made. A failed connection comes back as an event with its message, which the final
    // comparison then reports.
    auto session = [](std::string url) -> Task<WsEvent> {
        WebSocketClient client;
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return WsFailed{connection.error().message};
        co_return co_await connection->read();
    };
    // Runs beside the test: the client has to connect and wait for a message while the test waits
    // for the site's end of the same connection.
    auto reading = spawn(m_runtime, session("ws://" + authority() + "/site/socket?label=x"));
    // `taken` must hold a connection before it is used below. The lock is released between
    // attempts, or the callback could never fill it.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return taken.has_value();
    }));
    {
        std::lock_guard lock(mutex);
        auto sent = block_on(m_runtime, taken->send_text("hello"));
        EXPECT_TRUE(sent) << sent.error();
        // The page and the socket; the request for a foreign Host is not among them. Asserted,
        // because the lines below index the second entry.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].query, (QueryPairs{{"label", "x"}}));
        EXPECT_EQ(seen[1].host, authority());
    }
    reading.wait();
    // Equal only for a text event with these words; a failed connection or an early close gives
    // another kind of event.
    EXPECT_EQ(reading.take_result(), WsEvent(WsText{"hello"}));
}

// Calls the parser directly, with the server's port as the second argument, so no socket is opened
// and any number will do.
TEST(OverlayRequest, HostIsTheLoopbackAddressWithThePort) {
    auto head = [](std::string host) {
        return "GET /events HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    };
    EXPECT_TRUE(parse_request(head("127.0.0.1:8080"), 8080));
    // The right address with another port is as foreign as another name.
    EXPECT_EQ(parse_request(head("127.0.0.1:8081"), 8080).error(), Refusal::ForeignHost);
    // The IPv6 loopback is refused too, even with the right port.
    EXPECT_EQ(parse_request(head("[::1]:8080"), 8080).error(), Refusal::ForeignHost);
    // The blank line is missing: the parser wants a whole head and does not take a part of one.
    EXPECT_EQ(parse_request("GET /events HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", 8080).error(),
              Refusal::Malformed);
    // `%2B` is decoded to "+", and the token appears both in its own field and, in its place,
    // among the query's pairs.
    auto parsed = parse_request("GET /events?lines=2&token=a%2Bb HTTP/1.1\r\nHost: localhost:1\r\n"
                                "Origin: http://localhost:1\r\n\r\n",
                                1);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, "/events");
    EXPECT_EQ(parsed->token, "a+b");
    EXPECT_EQ(parsed->query, (QueryPairs{{"lines", "2"}, {"token", "a+b"}}));
    EXPECT_EQ(parsed->host, "localhost:1");
    EXPECT_EQ(parsed->origin, "http://localhost:1");
    // Two origins: either could be the one believed.
    EXPECT_EQ(parse_request("GET / HTTP/1.1\r\nHost: localhost:1\r\nOrigin: http://localhost:1\r\n"
                            "Origin: http://evil.example\r\n\r\n",
                            1)
                  .error(),
              Refusal::Malformed);
}

class KeptAddress : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it.
    void write(const std::string& text) { std::ofstream(m_file) << text; }

    // Must stay above `m_file`, whose initialiser builds its path from this folder.
    test::TestFolder m_folder;
    std::filesystem::path m_file = m_folder / address_file_name;
};

TEST_F(KeptAddress, ReadsWhatWasKeptAndMakesANewTokenForAnythingElse) {
    const std::string token = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool same_token;
        std::uint16_t port;
    };
    // Token and port are judged apart: a bad port keeps the token and falls back to
    // `preferred_port`, a bad token is replaced while 50123 stays. 70000 is past 65535 and would
    // become 4464 if it were merely cut to 16 bits. A file that can't be read as an object loses
    // both.
    const Case cases[] = {
        {"no file", std::nullopt, false, preferred_port},
        {"kept", R"({"token":")" + token + R"(","port":50123})", true, 50123},
        {"no port", R"({"token":")" + token + R"("})", true, preferred_port},
        {"port out of range", R"({"token":")" + token + R"(","port":70000})", true, preferred_port},
        {"port zero", R"({"token":")" + token + R"(","port":0})", true, preferred_port},
        {"token of capitals", R"({"token":"00112233445566778899AABBCCDDEEFF","port":50123})", false,
         50123},
        {"short token", R"({"token":"0011","port":50123})", false, 50123},
        {"damaged", R"({"token":")" + token, false, preferred_port},
        {"not an object", "[1,2]", false, preferred_port},
        {"too large", std::string(5000, ' '), false, preferred_port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case wrote, so "no file" means that in any order; removing a
        // file that isn't there is no error.
        std::filesystem::remove(m_file);
        if (c.file)
            write(*c.file);
        auto address = kept_address(m_file);
        ASSERT_TRUE(address) << address.error();
        EXPECT_EQ(address->token == token, c.same_token);
        // Holds for new tokens as well as kept ones, so a replacement has the same length as the
        // token it stands in for.
        EXPECT_EQ(address->token.size(), 32u);
        EXPECT_EQ(address->port, c.port);
    }
    // Two reads of a missing file give different tokens: a new token is no fixed default, and
    // reading does not store it. Keeping it is left to `keep_address`.
    auto first = kept_address(m_folder / "missing.json");
    auto second = kept_address(m_folder / "missing.json");
    EXPECT_NE(first->token, second->token);
}

TEST_F(KeptAddress, IsKeptPrivateAndReadBack) {
    const OverlayAddress address{"00112233445566778899aabbccddeeff", 50123};
    ASSERT_TRUE(keep_address(m_file, address));
    struct stat status {};
    ASSERT_EQ(::stat(m_file.c_str(), &status), 0);
    // The mask drops the file type and leaves the permissions. The file holds the token, so its
    // owner alone may read and write it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(kept_address(m_file), address);

    // A folder in the file's place: the failure says so without the token.
    auto blocked = m_folder / "blocked";
    // A directory already has the file's name, so the address can't be put there and the failure
    // doesn't depend on permissions, which wouldn't stop root.
    std::filesystem::create_directories(blocked / address_file_name);
    auto failed = keep_address(blocked / address_file_name, address);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("保存字幕叠加地址失败：")) << failed.error();
    EXPECT_EQ(failed.error().find(address.token), std::string::npos);
}

TEST(OverlayServerStart, TakesAnotherPortWhenTheKeptOneIsTaken) {
    Runtime runtime{2};
    auto first = OverlayServer::start(runtime.executor(), {"00112233445566778899aabbccddeeff", 0});
    ASSERT_TRUE(first);
    // The first server goes on listening until the end of the test, so this port is certainly in
    // use when the second one asks for it.
    auto taken = (*first)->port();
    auto second =
        OverlayServer::start(runtime.executor(), {"00112233445566778899aabbccddeeff", taken});
    // A port in use is no error for the start; the server moves to another one and keeps the
    // token, so the port is all that changes in the address.
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->port(), taken);
    EXPECT_EQ((*second)->address().token, "00112233445566778899aabbccddeeff");
}

} // namespace
} // namespace parlox::overlay
