// The loopback listener against raw sockets.
#include "parlox/net/loopback.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "support/raw_socket.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using test::RawSocket;

// Binds a LoopbackListener on a port of this machine and plays the client from the test thread
// with a raw socket. In the request tests, bind_listener makes the listener, serve_one is spawned
// on the runtime to accept and read one request head, and the client then connects to the
// listener's own address. The client reads until the server closes, and after that the test waits
// for the task and takes its result. The other tests check which host gets bound and when the port
// is released.
const std::vector<std::string> loopback_hosts{"127.0.0.1", "::1"};

struct Served {
    // Holds the head, or the error of a failed accept or read, so the tests can tell a refused
    // request from a task that itself failed.
    Result<std::string> head;
};

// Accepts one connection, reads its head and answers "ok" when it was complete.
Task<Served> serve_one(std::shared_ptr<LoopbackListener> listener, std::size_t max_bytes,
                       std::chrono::milliseconds limit) {
    auto connection = co_await listener->accept();
    if (!connection)
        co_return Served{fail(connection.error())};
    auto head = co_await connection->read_head(max_bytes, limit);
    // Without a complete head nothing is sent, and the connection goes away with this coroutine,
    // so the client reads an empty answer.
    if (head)
        co_await connection->answer_and_close("ok", 2s);
    co_return Served{std::move(head)};
}

std::shared_ptr<LoopbackListener> bind_listener(Runtime& runtime) {
    auto listener = LoopbackListener::bind(runtime.executor(), loopback_hosts);
    // Throws because gtest's ASSERT macros work only in functions that return void.
    if (!listener)
        throw std::runtime_error(listener.error());
    return std::make_shared<LoopbackListener>(std::move(*listener));
}

TEST(LoopbackListener, BindsTheFirstHostThatWorks) {
    Runtime runtime(2);
    auto ipv4 = LoopbackListener::bind(runtime.executor(), loopback_hosts);
    ASSERT_TRUE(ipv4) << ipv4.error();
    auto address = ipv4->local_address();
    ASSERT_TRUE(address) << address.error();
    EXPECT_TRUE(address->starts_with("127.0.0.1:")) << *address;
    // Port 0 asks the system to choose, so the address must show the port that was really
    // assigned.
    EXPECT_NE(*address, "127.0.0.1:0");

    // When no host works, the error must mention the last one tried.
    auto none = LoopbackListener::bind(runtime.executor(), {"192.0.2.1", "not an address"});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("not an address"), std::string::npos) << none.error();
}

TEST(LoopbackListener, FallsBackToTheIpv6Loopback) {
    Runtime runtime(2);
    if (!LoopbackListener::bind(runtime.executor(), {"::1"}))
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    // 192.0.2.1 belongs to no interface here, so the IPv6 loopback is next.
    auto listener = LoopbackListener::bind(runtime.executor(), {"192.0.2.1", "::1"});
    ASSERT_TRUE(listener) << listener.error();
    auto address = listener->local_address();
    ASSERT_TRUE(address) << address.error();
    EXPECT_TRUE(address->starts_with("[::1]:")) << *address;
    EXPECT_TRUE(RawSocket::accepts(*address));
}

TEST(LoopbackListener, ClosingTheListenerFreesThePort) {
    Runtime runtime(2);
    auto listener = bind_listener(runtime);
    auto address = *listener->local_address();
    EXPECT_TRUE(RawSocket::accepts(address));
    // This is the sole reference, as no task was given a copy, so the listener is destroyed here.
    listener.reset();
    EXPECT_FALSE(RawSocket::accepts(address));
}

TEST(LoopbackListener, ReadsARequestHeadUpToItsBlankLine) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // sent apart, with a pause between them
        bool peer_closes;                // the client stops sending after the pieces
        std::optional<std::string> head; // what the server reads; none: dropped
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // 5 + 37 + 11 bytes make the request line, 9 the Host line and 2 the blank line: 64, the limit
    // passed to serve_one.
    const std::string exactly_64 = "GET /" + std::string(37, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(exactly_64.size(), 64u);
    const std::vector<Case> cases{
        {"in one piece", {request}, false, request},
        {"with bytes after the blank line", {request + "body"}, false, request + "body"},
        {"blank line across pieces",
         {"GET / HTTP/1.1\r\n\r", "\n"},
         false,
         "GET / HTTP/1.1\r\n\r\n"},
        {"head of exactly the limit", {exactly_64}, false, exactly_64},
        {"limit reached without a blank line", {std::string(64, 'a')}, false, std::nullopt},
        {"a bare LF LF is no blank line", {"GET / HTTP/1.1\n\n"}, true, std::nullopt},
        {"peer closes first", {"GET / HTTP/1.1\r\n"}, true, std::nullopt},
    };
    Runtime runtime(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = bind_listener(runtime);
        auto server = spawn(runtime, serve_one(listener, 64, 5s));
        RawSocket client(*listener->local_address());
        for (const auto& piece : c.pieces) {
            client.send(piece);
            std::this_thread::sleep_for(20ms);
        }
        // In the other cases the client keeps its side open, so the blank line or the size limit
        // has to end the read.
        if (c.peer_closes)
            client.finish_sending();
        auto answer = client.receive_all();
        server.wait();
        auto served = server.take_result();
        ASSERT_TRUE(served);
        if (c.head) {
            ASSERT_TRUE(served->head) << served->head.error();
            EXPECT_EQ(*served->head, *c.head);
            EXPECT_EQ(answer, "ok");
        } else {
            EXPECT_FALSE(served->head);
            EXPECT_EQ(answer, "");
        }
    }
}

TEST(LoopbackListener, GivesUpOnASilentPeer) {
    Runtime runtime(2);
    auto listener = bind_listener(runtime);
    // The client sends nothing, so the 8192 bytes are never reached and the 200 ms limit ends the
    // read.
    auto server = spawn(runtime, serve_one(listener, 8192, 200ms));
    RawSocket client(*listener->local_address());
    EXPECT_EQ(client.receive_all(), "");
    server.wait();
    auto served = server.take_result();
    ASSERT_TRUE(served);
    ASSERT_FALSE(served->head);
    EXPECT_NE(served->head.error().find("200 ms"), std::string::npos) << served->head.error();
}

} // namespace
} // namespace parlox
