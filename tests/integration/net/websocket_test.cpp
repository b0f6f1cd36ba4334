// The WebSocket client against the local simulators over real sockets.
#include "parlox/mockcloud/server.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/net/websocket_server.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "support/raw_socket.hpp"
#include "support/run_task.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using mockcloud::MockServer;
using mockcloud::WsFrame;
using mockcloud::WsPeer;
using test::run_task;
using Connected = std::expected<WebSocketConnection, WsConnectError>;

// The timer lives in the coroutine frame and runs on the awaiting coroutine's executor, so the
// wait suspends only this coroutine and leaves the thread free for the connection's own work.
Task<void> pause(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Ends when receive() yields no frame. Each answer keeps the kind of the frame it answers, so
// tests can tell text from binary on the way back. The peer is held by reference and must outlive
// the coroutine.
Task<void> echo(WsPeer& peer) {
    while (auto frame = co_await peer.receive()) {
        if (frame->kind == WsFrame::Kind::Text)
            co_await peer.send_text(frame->data);
        else
            co_await peer.send_binary(frame->data);
    }
}

// Takes the options by value, so the caller's copy keeps its own CA setting. A null pointer leaves
// extra_ca_file as it came in.
WebSocketClient client_trusting(const mockcloud::TestCertificates* certificates,
                                WebSocketOptions options = {}) {
    if (certificates)
        options.extra_ca_file = certificates->ca_file();
    return WebSocketClient(options);
}

// Other kinds of event give a placeholder with the variant index instead of throwing, so an
// unexpected event shows up as a failed comparison that says which kind came.
std::string text_of(const WsEvent& event) {
    if (auto text = std::get_if<WsText>(&event))
        return text->text;
    return "<not text: " + std::to_string(event.index()) + ">";
}

TEST(WebSocket, EchoesTextAndBinaryWithHandshakeHeaders) {
    mockcloud::TestCertificates certificates;
    // A new server is started in each round, so session 0 below belongs to this round. The client
    // trusts the test CA in both; only the server's null or set certificate pointer switches TLS.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        MockServer server({.websocket = echo, .tls = tls ? &certificates : nullptr});
        // The client and the URL are parameters, not captures: a coroutine keeps its parameters in
        // its own frame, while captures stay in the lambda object, which would then have to
        // outlive it.
        auto session = [](WebSocketClient client, std::string url) -> Task<std::vector<WsEvent>> {
            HttpHeaders headers{{"Authorization", "bearer sk-1"}, {"X-Extra", "yes"}};
            auto connection = co_await client.connect(url, headers);
            // A failed connect returns one event instead of four, so the size assertion stops the
            // test before the later elements are indexed.
            if (!connection)
                co_return std::vector<WsEvent>{WsFailed{connection.error().message}};
            std::vector<WsEvent> events;
            co_await connection->send_text(R"({"header":{"action":"run-task"}})");
            events.push_back(co_await connection->read());
            // A zero byte would cut the data short if it were handled as a C string, and 0xFF
            // can't occur in UTF-8, so these bytes come back intact only if the payload is treated
            // as raw binary.
            std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF};
            co_await connection->send_binary(bytes);
            events.push_back(co_await connection->read());
            // An empty message is still a message: it has to come back as an empty WsText and not
            // be skipped or taken for the end.
            co_await connection->send_text("");
            events.push_back(co_await connection->read());
            // Closing from this side doesn't end reading. The next read reports the finished
            // close, with code 1000 and no reason because close() was given neither.
            co_await connection->close();
            events.push_back(co_await connection->read());
            co_return events;
        };
        auto events = run_task(
            session(client_trusting(&certificates), server.ws_url("/api-ws/v1/inference?x=1")));
        ASSERT_EQ(events.size(), 4u) << text_of(events.at(0));
        EXPECT_EQ(events[0], WsEvent(WsText{R"({"header":{"action":"run-task"}})"}));
        EXPECT_EQ(events[1], WsEvent(WsBinary{{0, 1, 2, 0xFF}}));
        EXPECT_EQ(events[2], WsEvent(WsText{""}));
        EXPECT_EQ(events[3], WsEvent(WsClosed{1000, ""}));

        // The client can be done before the server has recorded the close code, so the test polls
        // for it and copies the session record only afterwards.
        ASSERT_TRUE(test::eventually(
            [&] { return server.websocket_sessions().at(0).close_code.has_value(); }));
        auto seen = server.websocket_sessions().at(0);
        EXPECT_EQ(seen.handshake.target, "/api-ws/v1/inference?x=1");
        // Sent as "Authorization" and looked up in lower case: header names must match regardless
        // of case.
        EXPECT_EQ(seen.handshake.headers.get("authorization"), "bearer sk-1");
        EXPECT_EQ(seen.handshake.headers.get("X-Extra"), "yes");
        EXPECT_EQ(seen.received.size(), 3u);
        // The length is spelled out because the literal starts with a zero byte; built from the
        // bare literal, the string would be empty.
        EXPECT_EQ(seen.received.at(1), WsFrame::binary(std::string("\0\1\2\xFF", 4)));
        EXPECT_EQ(seen.close_code, 1000);
    }
}

// A close frame, the end of the stream and a broken transport read differently, and each
// is final: reading again gives it again, and sending no longer works.
TEST(WebSocket, CloseFrameEndOfStreamAndFailureAreDistinct) {
    mockcloud::TestCertificates certificates;
    // The client's first message picks how the connection ends, so one server can serve the four
    // cases, each on a connection of its own.
    auto script = [](WsPeer& peer) -> Task<void> {
        auto command = co_await peer.receive();
        if (!command)
            co_return;
        if (command->data == "close")
            co_await peer.close(4001, "bye");
        else if (command->data == "close-and-drop")
            co_await peer.close_and_drop(4002, "gone");
        else if (command->data == "drop")
            peer.drop();
        else if (command->data == "too-big")
            co_await peer.send_text(std::string(4096, 'x'));
    };
    // For a WsFailed case only the kind of the expected event is compared; for the others the
    // whole event is, including close code and reason.
    struct Case {
        const char* command;
        WsEvent expected;
    };
    const Case cases[] = {
        {"close", WsClosed{4001, "bye"}},
        // A close frame counts even when the peer cuts the connection before our answer.
        {"close-and-drop", WsClosed{4002, "gone"}},
        {"drop", WsEnded{}},
        {"too-big", WsFailed{}},
    };
    for (bool tls : {false, true}) {
        MockServer server({.websocket = script, .tls = tls ? &certificates : nullptr});
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + (tls ? " over TLS" : ""));
            auto session = [](WebSocketClient client, std::string url,
                              std::string command) -> Task<std::tuple<WsEvent, WsEvent, bool>> {
                // When connecting fails, the two events returned differ on purpose. Even the case
                // that expects WsFailed then fails, on the check that the second read repeats the
                // first.
                auto connection = co_await client.connect(url);
                if (!connection)
                    co_return std::tuple{WsEvent(WsFailed{connection.error().message}),
                                         WsEvent(WsEnded{}), false};
                co_await connection->send_text(command);
                auto first = co_await connection->read();
                // The deadline keeps the test from hanging if a connection doesn't repeat its
                // final event.
                auto again = co_await connection->read(10ms);
                auto sent = co_await connection->send_text("after the end");
                co_return std::tuple{first, again.value_or(WsEnded{}), sent.has_value()};
            };
            WebSocketOptions options;
            // The 4096 characters sent for "too-big" are over this limit, while the short commands
            // and close reasons stay far below it.
            options.max_message_bytes = 1024;
            auto [first, again, sent] = run_task(
                session(client_trusting(&certificates, options), server.ws_url(), c.command));
            // A failure's text is the library's; only its kind matters here.
            EXPECT_EQ(first.index(), c.expected.index()) << text_of(first);
            if (auto failed = std::get_if<WsFailed>(&first)) {
                EXPECT_FALSE(failed->message.empty());
            } else {
                EXPECT_EQ(first, c.expected);
            }
            EXPECT_EQ(again, first);
            EXPECT_FALSE(sent);
        }
    }
}

// The burst pauses after frames 0, 20, 40 and so on up to 180, ten times 2 ms. The client polls
// with 1 ms, so its deadline can expire in the middle of the burst and not just before it.
TEST(WebSocket, ShortReadsSayNothingYetWithoutLosingALaterFrame) {
    MockServer server({.websocket = [](WsPeer& peer) -> Task<void> {
        while (auto frame = co_await peer.receive()) {
            if (frame->data == "go")
                co_await peer.send_text("late");
            if (frame->data == "burst") {
                for (int i = 0; i < 200; ++i) {
                    co_await peer.send_text(std::to_string(i));
                    if (i % 20 == 0)
                        co_await mockcloud::sleep_for(2ms);
                }
            }
        }
    }});
    auto session = [](WebSocketClient client, std::string url) -> Task<std::vector<std::string>> {
        std::vector<std::string> log;
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return std::vector<std::string>{connection.error().message};
        // Nothing has been asked for, so nothing can be there yet.
        auto nothing = co_await connection->read(5ms);
        // An empty optional means only that the deadline passed. The connection is still open, and
        // the later steps go on using it.
        log.push_back(nothing ? "unexpected frame" : "nothing");

        // A read abandoned by its caller must not swallow the frame that comes next.
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
        // The || operator finishes with whichever side completes first and cancels the other. The
        // server sends nothing until it is asked, so the timer wins and the read is the one
        // cancelled.
        auto raced = co_await (connection->read() || timer.async_wait(boost::asio::use_awaitable));
        // The operators flatten the event variant: the timer is the last alternative.
        log.push_back(std::holds_alternative<std::monostate>(raced) ? "abandoned"
                                                                    : "unexpected frame");
        // Sent only once the race is over, so the answer arrives after the cancelled read. If that
        // read still took frames, "late" would be lost to it and the next read would wait in vain.
        co_await connection->send_text("go");
        log.push_back(text_of(co_await connection->read()));

        // Polling with a 1 ms deadline while a burst arrives gets every frame in order.
        co_await connection->send_text("burst");
        // Counts up only when the matching frame has come; an expired deadline retries the same
        // number. If frame 7 went missing, "8" would be compared with "7" and reported.
        int expected = 0;
        while (expected < 200) {
            auto event = co_await connection->read(1ms);
            if (!event)
                continue;
            // This also catches a final event: text_of gives a placeholder for it, which equals no
            // number, so the loop ends instead of reading the same event over and over.
            if (text_of(*event) != std::to_string(expected)) {
                log.push_back("out of order at " + std::to_string(expected));
                co_return log;
            }
            ++expected;
        }
        log.push_back("burst complete");
        co_return log;
    };
    auto log = run_task(session(WebSocketClient(), server.ws_url()));
    EXPECT_EQ(log, (std::vector<std::string>{"nothing", "abandoned", "late", "burst complete"}));
}

// Any message counts as the signal, and so does the end of the connection, since the result of
// receive() is not looked at. The flag is shared so that it lives as long as either coroutine
// needs it.
Task<void> wait_for_stop(WsPeer& peer, std::shared_ptr<bool> stop) {
    co_await peer.receive();
    *stop = true;
}

// Reads abandoned by their caller while frames stream in: the cancellation reaches the
// connection's strand after the read may already have finished, which must be harmless
// (the sanitizer build watches for the use-after-free this once was).
TEST(WebSocket, AbandonedReadsAreSafe) {
    MockServer server({.websocket = [](WsPeer& peer) -> Task<void> {
        auto stop = std::make_shared<bool>(false);
        // Receiving runs beside the sending loop. Awaiting a message inside that loop would hold
        // back the stream until the client spoke, and no frames would arrive during the races.
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor, wait_for_stop(peer, stop),
                              boost::asio::detached);
        // Capped, so the client can drain what is left well within the close handshake's
        // time limit even in a slow sanitizer build.
        for (int i = 0; !*stop && i < 2000; ++i) {
            if (!co_await peer.send_text(std::to_string(i)))
                co_return;
            // A pause after each fiftieth frame, 40 of them in a full run of 2000, mixes gaps into
            // the stream.
            if (i % 50 == 0)
                co_await mockcloud::sleep_for(1ms);
        }
        // The close frame has to wait for the client's signal. Sent as soon as the frames ran out,
        // it could turn up during the races and be reported as "ended early".
        while (!*stop)
            co_await mockcloud::sleep_for(1ms);
        co_await peer.close(1000, "done");
    }});
    auto session = [](WebSocketClient client, std::string url) -> Task<std::string> {
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return connection.error().message;
        using namespace boost::asio::experimental::awaitable_operators;
        // Each round sets a read against a timer that is due at once, so completion and
        // cancellation fall close together. A text frame or the timer's monostate is a fair
        // result; another alternative means the connection ended or sent the wrong kind.
        for (int race = 0; race < 1000; ++race) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 0ms);
            auto raced =
                co_await (connection->read() || timer.async_wait(boost::asio::use_awaitable));
            if (!std::holds_alternative<WsText>(raced) &&
                !std::holds_alternative<std::monostate>(raced))
                co_return "ended early";
        }
        // Frames from the stream may still be queued ahead of the close frame, so the loop below
        // reads past text until the end. The 10 s deadline applies to each read, not to the whole
        // drain.
        co_await connection->send_text("stop");
        // The connection still works: it ends with the server's close frame.
        for (;;) {
            auto event = co_await connection->read(10s);
            if (!event)
                co_return "no close frame";
            if (auto closed = std::get_if<WsClosed>(&*event))
                co_return closed->reason;
            // A final event is given again by each later read, so without this check a connection
            // that ended some other way would keep the loop running for ever.
            if (is_final(*event))
                co_return "ended without the close frame";
        }
    };
    EXPECT_EQ(run_task(session(WebSocketClient(), server.ws_url())), "done");
}

TEST(WebSocket, ASmallQueueHoldsThePeerBackAndLosesNothing) {
    MockServer server({.websocket = [](WsPeer& peer) -> Task<void> {
        // Each frame is filled with its own number, 0 to 99, so a lost, repeated, swapped or
        // damaged frame differs from the one expected at that position.
        for (int i = 0; i < 100; ++i)
            co_await peer.send_binary(std::string(1000, static_cast<char>(i)));
        co_await peer.close(1000, "done");
    }});
    auto session = [](WebSocketClient client, std::string url) -> Task<std::string> {
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return connection.error().message;
        co_await pause(100ms); // let the reader fill its queue and wait
        for (int i = 0; i < 100; ++i) {
            auto event = co_await connection->read();
            auto binary = std::get_if<WsBinary>(&event);
            if (!binary ||
                binary->data != std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(i)))
                co_return "wrong frame " + std::to_string(i);
        }
        // The close frame was sent behind the 100 data frames and must come out after them, not
        // overtake what was held back.
        auto end = co_await connection->read();
        co_return end == WsEvent(WsClosed{1000, "done"}) ? "ok" : "no close frame";
    };
    // Held back by the number of frames, then by their bytes.
    WebSocketOptions by_count;
    // Two places for 100 frames: the queue is full long before the pause ends, and the rest has to
    // wait on the sending side.
    by_count.queue_capacity = 2;
    EXPECT_EQ(run_task(session(WebSocketClient(by_count), server.ws_url())), "ok");
    WebSocketOptions by_size;
    // One 1000-byte frame fits within 1500, but two make 2000. Each message is therefore allowed
    // by itself while the bytes waiting together reach the bound.
    by_size.max_message_bytes = 1500;
    EXPECT_EQ(run_task(session(WebSocketClient(by_size), server.ws_url())), "ok");
}

// A reading task beside two sending tasks, on a pool of two threads.
TEST(WebSocket, ReaderAndWritersRunAtOnce) {
    MockServer server({.websocket = echo});
    auto session = [](WebSocketClient client, std::string url) -> Task<std::string> {
        auto connected = co_await client.connect(url);
        if (!connected)
            co_return connected.error().message;
        // Three coroutines use the connection, so it moves into shared ownership and lasts until
        // the last of them has finished.
        auto connection = std::make_shared<WebSocketConnection>(std::move(*connected));
        auto sender = [](std::shared_ptr<WebSocketConnection> c, std::string prefix) -> Task<bool> {
            for (int i = 0; i < 100; ++i) {
                if (!co_await c->send_text(prefix + std::to_string(i)))
                    co_return false;
            }
            co_return true;
        };
        auto reader = [](std::shared_ptr<WebSocketConnection> c) -> Task<std::string> {
            // Order is promised only within one sender, so each prefix has its own counter. The
            // sequence a0, b0, b1, a1 passes; a0 followed by a2 is reported. An event that isn't
            // text lands in the b branch and fails the number check there.
            int next_a = 0;
            int next_b = 0;
            while (next_a + next_b < 200) {
                auto event = co_await c->read(2s);
                if (!event)
                    co_return "timed out";
                auto text = text_of(*event);
                int& next = text.starts_with('a') ? next_a : next_b;
                if (text.substr(1) != std::to_string(next))
                    co_return "out of order: " + text;
                ++next;
            }
            co_return "ok";
        };
        using namespace boost::asio::experimental::awaitable_operators;
        // The && operator waits for all three. A sender that returns false raises no exception, so
        // the reader isn't cancelled and runs into its 2 s deadline; the failed sending is then
        // reported in preference to that timeout.
        auto [a_sent, b_sent, read] =
            co_await (sender(connection, "a") && sender(connection, "b") && reader(connection));
        co_return a_sent&& b_sent ? read : "sending failed";
    };
    // The pool's executor is not a strand, so the three joined coroutines can truly run in
    // parallel on the two threads.
    boost::asio::thread_pool pool(2);
    auto future = boost::asio::co_spawn(pool, session(WebSocketClient(), server.ws_url()),
                                        boost::asio::use_future);
    // Checked before get(), which would block without limit if the session never finished.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), "ok");
    pool.join();
}

// On the run time a connection belongs to the strand of the task that opened it, which
// uses it directly; another task's sends reach it through that strand. Both at once, on
// two threads, lose and reorder nothing.
TEST(WebSocket, TheOpeningTaskAndAnotherOneUseTheConnectionAtOnce) {
    MockServer server({.websocket = echo});
    Runtime runtime(2);
    auto sender = [](std::shared_ptr<WebSocketConnection> c, std::string prefix) -> Task<bool> {
        for (int i = 0; i < 100; ++i) {
            if (!co_await c->send_text(prefix + std::to_string(i)))
                co_return false;
        }
        co_return true;
    };
    auto session = [](Runtime* run_time, auto send, WebSocketClient client,
                      std::string url) -> Task<std::string> {
        auto connected = co_await client.connect(url);
        if (!connected)
            co_return connected.error().message;
        auto connection = std::make_shared<WebSocketConnection>(std::move(*connected));
        // The second sender is a task of its own on the run time, unlike the opener's sender
        // below, which is awaited in place and so runs within the opening task.
        auto other = spawn(*run_time, send(connection, "b"));
        // Reading starts only after the opener's 100 messages are out, so echoes that arrive in
        // the meantime must be kept for the loop below.
        if (!co_await send(connection, "a"))
            co_return "the opener's sending failed";
        int next_a = 0;
        int next_b = 0;
        while (next_a + next_b < 200) {
            auto event = co_await connection->read(2s);
            if (!event)
                co_return "timed out";
            auto text = text_of(*event);
            int& next = text.starts_with('a') ? next_a : next_b;
            if (text.substr(1) != std::to_string(next))
                co_return "out of order: " + text;
            ++next;
        }
        // The result is taken only after the task has finished. A task that left no result counts
        // as failed sending.
        co_await other.join();
        co_return other.take_result().value_or(false) ? "ok" : "the other task's sending failed";
    };
    EXPECT_EQ(block_on(runtime, session(&runtime, sender, WebSocketClient(), server.ws_url())),
              "ok");
}

TEST(WebSocket, ConnectFailures) {
    using Kind = WsConnectError::Kind;
    mockcloud::TestCertificates certificates;
    MockServer tls_server({.websocket = echo, .tls = &certificates});
    MockServer plain_http({.http = [](const mockcloud::Request&) {
        return mockcloud::Reply::json(R"({"error":"unauthorized"})", 401);
    }});
    mockcloud::SilentServer silent;

    // Turns an unexpected success into a Failed error with the text "connected". The kind alone
    // would then look right, so the cases that expect Failed check the message as well.
    auto attempt = [](WebSocketClient client, std::string url,
                      HttpHeaders headers) -> Task<WsConnectError> {
        auto connection = co_await client.connect(url, headers);
        co_return connection ? WsConnectError{Kind::Failed, "connected"} : connection.error();
    };
    auto local = [](std::uint16_t port) {
        return "ws://127.0.0.1:" + std::to_string(port) + "/";
    };

    auto refused = run_task(attempt(WebSocketClient(), local(mockcloud::unused_port()), {}));
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_NE(refused.message.find("could not connect"), std::string::npos) << refused.message;

    // The server answers the upgrade request with an ordinary 401 reply. The error must carry both
    // the status line and the body, since the body is where a service explains the refusal.
    auto declined = run_task(attempt(WebSocketClient(), plain_http.ws_url("/tts"), {}));
    EXPECT_EQ(declined.kind, Kind::Failed);
    EXPECT_NE(declined.message.find("401 Unauthorized: {\"error\":\"unauthorized\"}"),
              std::string::npos)
        << declined.message;

    // The client's own limit of 300 ms must fire well before the 10 s allowed for the whole task,
    // so the error seen is the client's and not the test helper's.
    WebSocketOptions quick;
    quick.connect_timeout = 300ms;
    auto stuck = run_task(attempt(WebSocketClient(quick), local(silent.port()), {}), 10s);
    EXPECT_EQ(stuck.kind, Kind::TimedOut);
    EXPECT_EQ(stuck.message,
              "connecting to 127.0.0.1:" + std::to_string(silent.port()) + " timed out");

    // This client is not given the test CA, so the certificate that other tests accept through
    // client_trusting must be turned down here.
    auto untrusted = run_task(attempt(WebSocketClient(), tls_server.ws_url(), {}));
    EXPECT_EQ(untrusted.kind, Kind::Failed);
    EXPECT_NE(untrusted.message.find("certificate rejected"), std::string::npos)
        << untrusted.message;

    // In order: no URL at all, a scheme that is not a WebSocket one, a missing host, and a space
    // inside the host.
    for (const char* url : {"", "http://127.0.0.1/", "wss://", "ws://bad host/"}) {
        auto invalid = run_task(attempt(WebSocketClient(), url, {}));
        EXPECT_EQ(invalid.kind, Kind::InvalidRequest) << url;
    }
    // The line break in the value would start a second header, "X: y", if it were written out as
    // it stands. The kind expected is InvalidRequest, not a failure to connect to port 1.
    HttpHeaders injected{{"Authorization", "Bearer k\r\nX: y"}};
    auto bad_header = run_task(attempt(WebSocketClient(), local(1), injected));
    EXPECT_EQ(bad_header.kind, Kind::InvalidRequest);
    // The text names the header, never its value: it may be a key.
    EXPECT_EQ(bad_header.message, "invalid value for header Authorization");
    // The attempt with the untrusted certificate must not have got as far as a WebSocket session
    // on the server.
    EXPECT_TRUE(tls_server.websocket_sessions().empty());
}

TEST(WebSocket, DroppingTheConnectionEndsItAtOnce) {
    // Set by the server's handler while the test polls it, hence atomic. It is declared before the
    // server, so it is still there for as long as the server exists.
    std::atomic<bool> handler_done = false;
    MockServer server({.websocket = [&](WsPeer& peer) -> Task<void> {
        while (co_await peer.receive()) {
        }
        handler_done = true;
    }});
    auto session = [](WebSocketClient client, std::string url) -> Task<bool> {
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return false;
        auto sent = co_await connection->send_text("hello");
        co_return sent.has_value();
        // The connection is destroyed here, without a close frame.
    };
    EXPECT_TRUE(run_task(session(WebSocketClient(), server.ws_url())));
    EXPECT_TRUE(test::eventually([&] { return handler_done.load(); }));
    auto seen = server.websocket_sessions().at(0);
    // The message was sent just before the connection was destroyed and must still arrive: a send
    // that has reported success isn't taken back by the drop.
    EXPECT_EQ(seen.received, std::vector<WsFrame>{WsFrame::text("hello")});
    // No close frame was sent, so there is no code to record, in contrast to a connection ended
    // through close().
    EXPECT_FALSE(seen.close_code);
}

TEST(WebSocket, CloseValidatesItsArguments) {
    MockServer server({.websocket = echo});
    auto session = [](WebSocketClient client, std::string url) -> Task<std::vector<bool>> {
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return std::vector<bool>{};
        // Code 1005 is reserved by the WebSocket protocol for "no code was received" and may not
        // appear in a close frame.
        auto bad_code = co_await connection->close(1005);
        // A control frame carries at most 125 bytes and the code takes two of them, which leaves
        // 123 for the reason; 124 is the first length that doesn't fit.
        auto long_reason = co_await connection->close(1000, std::string(124, 'r'));
        // The two refused calls must have left the connection open, or this valid close could not
        // reach the server with its own code.
        auto fine = co_await connection->close(1001, "going away");
        // Closing again succeeds but changes nothing: the server must still see 1001 and not the
        // code of this second call.
        auto twice = co_await connection->close();
        co_return std::vector<bool>{bad_code.has_value(), long_reason.has_value(), fine.has_value(),
                                    twice.has_value()};
    };
    EXPECT_EQ(run_task(session(WebSocketClient(), server.ws_url())),
              (std::vector<bool>{false, false, true, true}));
    ASSERT_TRUE(
        test::eventually([&] { return server.websocket_sessions().at(0).close_code.has_value(); }));
    EXPECT_EQ(server.websocket_sessions().at(0).close_code, 1001);
}

// A server that reads request heads itself and hands one connection over: what it does
// with the connection is the test's.
class UpgradingServer {
public:
    using Serve = std::function<Task<void>(WebSocketConnection)>;

    // Port 0 lets the system pick a free port, which address() reads back. The accept task starts
    // in the constructor's body, when the members it reaches through the pointer have been
    // constructed.
    UpgradingServer(WebSocketOptions options, Serve serve)
        : m_acceptor(m_runtime.executor(), {boost::asio::ip::address_v4::loopback(), 0}) {
        m_task = spawn(m_runtime, accept_one(this, std::move(options), std::move(serve)));
    }
    // Runs before any member is destroyed, while the acceptor and the upgrade result that the
    // accept task uses through its raw pointer still exist.
    ~UpgradingServer() { m_runtime.shutdown(); }

    std::string address() const {
        return "127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port());
    }
    // The upgrade's failure, or empty once it succeeded.
    std::string upgrade_error() const { return m_upgraded.blocking_wait(); }

private:
    static Task<void> accept_one(UpgradingServer* server, WebSocketOptions options, Serve serve) {
        auto socket = co_await server->m_acceptor.async_accept(boost::asio::use_awaitable);
        std::string head;
        // The read may take in more than the head, but the count returned ends with the blank
        // line, so cutting the string to it leaves exactly the head.
        auto size = co_await boost::asio::async_read_until(
            socket, boost::asio::dynamic_buffer(head), "\r\n\r\n", boost::asio::use_awaitable);
        head.resize(size);
        auto connection = co_await accept_websocket(std::move(socket), head, options);
        // Set before serving starts, so upgrade_error() returns while the connection is still in
        // use. The handler itself is kept in this coroutine's frame, which keeps its captures
        // alive until serving ends.
        server->m_upgraded.set(connection ? "" : connection.error());
        if (connection)
            co_await serve(std::move(*connection));
    }

    // Declared first because the acceptor is built from its executor; members are destroyed in
    // reverse order, so the run time also outlasts the acceptor.
    Runtime m_runtime{2};
    boost::asio::ip::tcp::acceptor m_acceptor;
    OneShot<std::string> m_upgraded;
    TaskHandle<> m_task;
};

TEST(WebSocketServer, TakesOverTheConnectionAfterTheHeadWasRead) {
    UpgradingServer server({}, [](WebSocketConnection connection) -> Task<void> {
        auto event = co_await connection.read();
        if (auto text = std::get_if<WsText>(&event))
            co_await connection.send_text("echo: " + text->text);
        co_await connection.close(4000, "bye");
    });
    auto session = [](std::string url) -> Task<std::vector<WsEvent>> {
        WebSocketClient client;
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return std::vector<WsEvent>{WsFailed{connection.error().message}};
        // Text beyond ASCII, so the masked payload must make the round trip as unchanged UTF-8
        // bytes.
        co_await connection->send_text("帕洛");
        std::vector<WsEvent> events;
        events.push_back(co_await connection->read());
        events.push_back(co_await connection->read());
        co_return events;
    };
    auto events = run_task(session("ws://" + server.address() + "/socket?label=main"));
    EXPECT_EQ(server.upgrade_error(), "");
    EXPECT_EQ(events, (std::vector<WsEvent>{WsText{"echo: 帕洛"}, WsClosed{4000, "bye"}}));
}

TEST(WebSocketServer, RefusesAHeadThatIsNoUpgrade) {
    UpgradingServer server({}, [](WebSocketConnection) -> Task<void> { co_return; });
    test::RawSocket client(server.address());
    // A complete HTTP head, blank line included, so the server's read finishes; what is missing
    // are the headers that ask for an upgrade.
    client.send("GET /socket HTTP/1.1\r\nHost: " + server.address() + "\r\n\r\n");
    EXPECT_TRUE(client.receive_all().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_NE(server.upgrade_error(), "");
}

TEST(WebSocketServer, AMessagePastTheLimitEndsTheConnection) {
    WebSocketOptions options;
    // Only the server gets this limit; the client below keeps its defaults. The bound is
    // inclusive: 16 bytes are echoed, 17 end the connection.
    options.max_message_bytes = 16;
    std::atomic<bool> server_read_final = false;
    UpgradingServer server(options, [&](WebSocketConnection connection) -> Task<void> {
        auto first = co_await connection.read();
        co_await connection.send_text(text_of(first));
        // Reading the 17-byte message must give the server's own handler a final event, not the
        // message or a shortened form of it.
        server_read_final = is_final(co_await connection.read());
    });
    auto session = [](std::string url) -> Task<std::vector<WsEvent>> {
        WebSocketClient client;
        auto connection = co_await client.connect(url);
        if (!connection)
            co_return std::vector<WsEvent>{WsFailed{connection.error().message}};
        std::vector<WsEvent> events;
        co_await connection->send_text(std::string(16, 'a'));
        events.push_back(co_await connection->read());
        co_await connection->send_text(std::string(17, 'b'));
        events.push_back(co_await connection->read());
        co_return events;
    };
    auto events = run_task(session("ws://" + server.address() + "/"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], WsEvent(WsText{std::string(16, 'a')}));
    // 1009 is the protocol's code for a message too big to process, so the client learns why the
    // connection ended.
    EXPECT_EQ(events[1], WsEvent(WsClosed{1009, ""}));
    // The client can see the close frame before the server's handler has stored its result, so the
    // flag is polled.
    EXPECT_TRUE(test::eventually([&] { return server_read_final.load(); }));
}

} // namespace
} // namespace parlox
