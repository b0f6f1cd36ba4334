/*
 * Checks how a snapshot is reduced to captions and how a running server answers over real loopback
 * sockets. The caption tests call overlay_captions directly and compare JSON. The server tests
 * share a fixture that starts a new server for each test, cuts the token out of its URL and opens
 * blocking connections, so m_io is never run. Plain requests are read until the server closes;
 * event streams stay open and are read one event at a time through a buffer the test keeps.
 */
#include "parlox/overlay/overlay_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace parlox::overlay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;

TEST(OverlayCaptions, TakesTheSpeakersOwnLinesAndTheDraft) {
    struct Case {
        const char* name;
        json snapshot;
        json lines;
    };
    // In the third case b is dropped for its speaker and c because both texts are empty. Line d
    // stays: its numeric source counts as empty, but its target has text.
    const Case cases[] = {
        {"not a snapshot", json::array({1, 2}), json::array()},
        {"no lines", json::object(), json::array()},
        {"peer lines and empty lines stay out",
         {{"lines",
           {{{"id", "a"}, {"speaker", "me"}, {"source", "你好"}, {"target", "Hello"}},
            {{"id", "b"}, {"speaker", "peer"}, {"source", "Hi"}, {"target", "嗨"}},
            {{"id", "c"}, {"speaker", "me"}, {"source", ""}, {"target", ""}},
            {{"id", "d"}, {"speaker", "me"}, {"source", 7}, {"target", "Seven"}},
            "not a line"}}},
         {{{"id", "a"}, {"source", "你好"}, {"target", "Hello"}},
          {{"id", "d"}, {"source", ""}, {"target", "Seven"}}}},
        {"the draft comes last",
         {{"lines", {{{"id", "a"}, {"speaker", "me"}, {"source", "一"}, {"target", "One"}}}},
          {"draft", "二"}},
         {{{"id", "a"}, {"source", "一"}, {"target", "One"}},
          {{"id", "draft"}, {"source", "二"}, {"target", ""}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_captions(c.snapshot), json({{"lines", c.lines}})) << c.name;
}

TEST(OverlayCaptions, KeepsTheNewestTen) {
    json lines = json::array();
    for (int i = 0; i < 15; ++i)
        lines.push_back(
            {{"id", std::to_string(i)}, {"speaker", "me"}, {"source", "s"}, {"target", ""}});
    auto captions = overlay_captions({{"lines", lines}});
    // Must hold before front() and back(), which need a non-empty array. Of ids 0 to 14 the oldest
    // five go, leaving 5 to 14 in order.
    ASSERT_EQ(captions["lines"].size(), 10u);
    EXPECT_EQ(captions["lines"].front()["id"], "5");
    EXPECT_EQ(captions["lines"].back()["id"], "14");
}

class OverlayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = OverlayServer::start(m_runtime.executor(), 0);
        // A fatal failure here keeps the test body from running, so the tests can use m_server
        // unchecked.
        ASSERT_TRUE(started) << started.error();
        m_server = std::move(*started);
        auto url = m_server->url();
        // Takes everything after the six characters of "token=", so the token has to come last in
        // the URL.
        m_token = url.substr(url.find("token=") + 6);
    }

    tcp::socket connect() {
        tcp::socket socket(m_io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_server->port()));
        return socket;
    }

    // The whole answer to one request; the server closes the connection after it.
    std::string fetch(const std::string& request_line) {
        auto socket = connect();
        auto request = request_line + "\r\nHost: 127.0.0.1\r\n\r\n";
        asio::write(socket, asio::buffer(request));
        std::string answer;
        boost::system::error_code error;
        // Reading to the end finishes with an error, eof on a normal close; passing error_code
        // keeps that from throwing, and what arrived stays in answer.
        asio::read(socket, asio::dynamic_buffer(answer), error);
        return answer;
    }

    static std::string status_of(const std::string& answer) {
        return answer.substr(0, answer.find("\r\n"));
    }

    // The next Server-Sent Event's data on an open stream.
    static std::string next_event(tcp::socket& socket, std::string& buffer) {
        for (;;) {
            // May read past the blank line. The surplus stays in buffer for the next call, so each
            // stream needs its own buffer, passed every time. Throws if the stream ends first,
            // which also ends the loop.
            auto end = asio::read_until(socket, asio::dynamic_buffer(buffer), "\n\n");
            auto event = buffer.substr(0, end);
            buffer.erase(0, end);
            // Other blocks are skipped. The 8 is "data: " plus the two newlines: "data: {}\n\n"
            // has 10 characters, which leaves the 2 of "{}".
            if (event.starts_with("data: "))
                return event.substr(6, event.size() - 8);
        }
    }

    // Declared before m_server and so destroyed after it, because the server works on this
    // runtime's executor.
    Runtime m_runtime{2};
    asio::io_context m_io;
    std::unique_ptr<OverlayServer> m_server;
    std::string m_token;
};

TEST_F(OverlayServerTest, ServesOnlyWithTheToken) {
    // As long as the real token, so this case is refused for its content; the substr(1) case is
    // one character short.
    const std::string wrong(m_token.size(), '0');
    struct Case {
        std::string request_line;
        std::string status;
    };
    // The token is checked before the path: /elsewhere gives 403 without it and 404 with it. The
    // last case has the token behind another parameter.
    const Case cases[] = {
        {"GET /captions HTTP/1.1", "HTTP/1.1 403 Forbidden"},
        {"GET /captions?token=" + wrong + " HTTP/1.1", "HTTP/1.1 403 Forbidden"},
        {"GET /captions?token=" + m_token.substr(1) + " HTTP/1.1", "HTTP/1.1 403 Forbidden"},
        {"GET /events?token= HTTP/1.1", "HTTP/1.1 403 Forbidden"},
        {"GET /elsewhere HTTP/1.1", "HTTP/1.1 403 Forbidden"},
        {"GET /elsewhere?token=" + m_token + " HTTP/1.1", "HTTP/1.1 404 Not Found"},
        {"POST /captions?token=" + m_token + " HTTP/1.1", "HTTP/1.1 405 Method Not Allowed"},
        {"garbage", "HTTP/1.1 400 Bad Request"},
        {"GET /captions?size=40&token=" + m_token + " HTTP/1.1", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(fetch(c.request_line)), c.status) << c.request_line;

    auto page = fetch("GET /captions?token=" + m_token + " HTTP/1.1");
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'sha256-"),
              std::string::npos);
    EXPECT_NE(page.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"captions\""), std::string::npos);
}

TEST_F(OverlayServerTest, StreamsTheCurrentCaptionsThenEachChange) {
    auto first = connect();
    auto request = "GET /events?token=" + m_token + " HTTP/1.1\r\n\r\n";
    asio::write(first, asio::buffer(request));
    std::string buffer;
    auto head_end = asio::read_until(first, asio::dynamic_buffer(buffer), "\r\n\r\n");
    EXPECT_NE(buffer.substr(0, head_end).find("Content-Type: text/event-stream"),
              std::string::npos);
    // Only the head goes, as the first event may have arrived in the same read.
    buffer.erase(0, head_end);
    EXPECT_EQ(next_event(first, buffer), R"({"lines":[]})");

    json one = {{"lines", {{{"id", "1"}, {"source", "你好"}, {"target", "Hello"}}}}};
    // JSON escapes the newline in the source, so the event stays on one data line.
    json two = {{"lines", {{{"id", "2"}, {"source", "再见\n"}, {"target", "Bye"}}}}};
    m_server->publish(one);
    m_server->publish(one); // no change, no event
    m_server->publish(two);
    auto event = next_event(first, buffer);
    // A stream that fell behind goes straight to the newest captions.
    if (event == one.dump())
        event = next_event(first, buffer);
    EXPECT_EQ(json::parse(event), two);

    // A page that opens later starts with what is on screen now.
    auto second = connect();
    asio::write(second, asio::buffer(request));
    std::string other;
    asio::read_until(second, asio::dynamic_buffer(other), "\r\n\r\n");
    other.erase(0, other.find("\r\n\r\n") + 4);
    EXPECT_EQ(json::parse(next_event(second, other)), two);
}

TEST_F(OverlayServerTest, StopsWithOpenStreams) {
    auto stream = connect();
    auto request = "GET /events?token=" + m_token + " HTTP/1.1\r\n\r\n";
    asio::write(stream, asio::buffer(request));
    auto idle = connect(); // never sends a request
    std::string buffer;
    // The head's lines end in "\r\n", so "\n\n" first matches in the body: the stream is running
    // before the server is destroyed.
    asio::read_until(stream, asio::dynamic_buffer(buffer), "\n\n");
    m_server.reset();
    // Both connections end once the server is gone.
    boost::system::error_code error;
    asio::read(stream, asio::dynamic_buffer(buffer), error);
    EXPECT_EQ(error, asio::error::eof);
    asio::read(idle, asio::dynamic_buffer(buffer), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
        << error.message();
}

} // namespace
} // namespace parlox::overlay
