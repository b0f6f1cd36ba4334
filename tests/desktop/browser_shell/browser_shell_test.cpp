// The console in a browser as the program serves it, over real loopback sockets: the
// windows' sockets carry the bridges' protocol, and their coming and going is what opens
// and closes the console's windows.

#include "parlox/browser_shell/browser_shell.hpp"
#include "parlox/browser_shell/console_site.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"

#include "support/eventually.hpp"
#include "support/raw_socket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

namespace parlox::browser_shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Remembers the windows asked for; fails them all once told to.
class ScriptedWindows final : public AppWindows {
public:
    // Holds strings of its own, so an entry stays good after the window passed to open() is gone.
    struct Asked {
        std::string label;
        std::string url;
        int width;
        int height;
    };

    // A failed call is not recorded, so asked() lists only the windows that were granted.
    Status open(const AppWindow& window) override {
        std::lock_guard lock(m_mutex);
        if (!m_failure.empty())
            return fail(m_failure);
        m_asked.push_back({std::string(window.label), window.url, window.width, window.height});
        return {};
    }

    // Returns a copy made under the lock, so a test can look through it while the shell goes on
    // asking for windows.
    std::vector<Asked> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    // Holds for each later open(), until an empty reason makes them succeed again.
    void fail_with(std::string reason) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(reason);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Asked> m_asked;
    std::string m_failure;
};

// One window's page: its socket, and the requests it sends.
class Page {
public:
    // A refused connection is kept as text instead of failing the test, because some tests expect
    // the refusal. Check connected() before sending, reading or closing: those use m_connection
    // without looking.
    Page(Runtime& runtime, std::string url, std::string origin) : m_runtime(runtime) {
        auto connected = block_on(runtime, connect(std::move(url), std::move(origin)));
        if (connected)
            m_connection.emplace(std::move(*connected));
        else
            m_error = connected.error().message;
    }

    bool connected() const { return m_connection.has_value(); }
    const std::string& error() const { return m_error; }

    void send(json request) {
        auto sent = block_on(m_runtime, m_connection->send_text(request.dump()));
        EXPECT_TRUE(sent) << sent.error();
    }
    // The next message, or nothing within `limit`.
    std::optional<WsEvent> next(std::chrono::milliseconds limit = 10s) {
        return block_on(m_runtime, m_connection->read(limit));
    }
    // Gives nothing both when the time runs out and when the message is not text, such as a close;
    // that message is used up either way.
    std::optional<json> next_answer(std::chrono::milliseconds limit = 10s) {
        auto event = next(limit);
        if (!event || !std::holds_alternative<WsText>(*event))
            return std::nullopt;
        return json::parse(std::get<WsText>(*event).text);
    }
    void close() { (void)block_on(m_runtime, m_connection->close()); }

private:
    static Task<std::expected<WebSocketConnection, WsConnectError>> connect(std::string url,
                                                                            std::string origin) {
        // The client lives in the coroutine's frame, so it lasts until the connection is made. The
        // strings come in by value for the same reason, and being static the coroutine does not
        // touch the half-built Page.
        WebSocketClient client;
        HttpHeaders headers{{"Origin", origin}};
        co_return co_await client.connect(std::move(url), std::move(headers));
    }

    Runtime& m_runtime;
    std::optional<WebSocketConnection> m_connection;
    std::string m_error;
};

// Each test makes its own shell, with the grace it needs, on top of a server that is already
// running. run() blocks, so it gets a thread of its own, and only in the tests that call
// run_shell().
class BrowserShellTest : public testing::Test {
protected:
    void SetUp() override {
        auto server = overlay::OverlayServer::start(m_runtime.executor(), {"overlay-token", 0});
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        m_router.add("echo", [](json args) -> Task<commands::Answer> { co_return args; });
        m_router.add("wait", [this](json) -> Task<commands::Answer> {
            co_await m_released.wait();
            co_return json("late");
        });
    }
    // The order matters: closing the console is what makes run() return, so joining first could
    // wait for ever, and the runtime stops only after run() no longer needs it. Some tests have
    // closed the console already and others never ran the shell, so close_console() has to cope
    // with both.
    void TearDown() override {
        if (m_shell)
            m_shell->close_console();
        if (m_running.joinable())
            m_running.join();
        m_runtime.shutdown();
    }

    void make_shell(Duration grace = 3s) {
        auto windows = std::make_unique<ScriptedWindows>();
        // The shell takes over the windows, so a plain pointer is kept to script and inspect them.
        // It is good only as long as the shell keeps them.
        m_windows = windows.get();
        ShellOptions options;
        options.console_closing = [this] {
            // Atomic, because the shell may call this on another thread than the one the test
            // reads it from.
            ++m_closings;
        };
        options.windows = std::move(windows);
        options.out = &m_out;
        options.grace = grace;
        auto shell =
            BrowserShell::make(m_router, m_runtime.executor(), *m_server, std::move(options));
        ASSERT_TRUE(shell) << shell.error();
        m_shell = std::move(*shell);
    }
    void run_shell() {
        // m_status stays at -1 until run() returns, so "still running" can be told from an exit
        // status of 0.
        m_running = std::thread([this] { m_status = m_shell->run(); });
    }
    bool ended() {
        // Waits for 0 in particular: a run that ended with another status counts as not ended once
        // the 15 seconds are over.
        return test::eventually([&] { return m_status.load() == 0; }, 15s);
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_server->port()); }
    // The socket beside a window's page.
    std::string socket_url(std::string_view label) const {
        auto page = m_shell->url(label);
        return "ws" + page.substr(4, page.find("index.html") - 4) +
               "socket?label=" + std::string(label);
    }
    std::unique_ptr<Page> open_page(std::string_view label) {
        auto page = std::make_unique<Page>(m_runtime, socket_url(label), origin());
        // EXPECT, since gtest's ASSERT macros need a function returning void. After a failure the
        // caller still gets the page, though without a connection.
        EXPECT_TRUE(page->connected()) << page->error();
        return page;
    }

    Runtime m_runtime{2};
    std::unique_ptr<overlay::OverlayServer> m_server;
    commands::CommandRouter m_router;
    OneShot<> m_released;
    ScriptedWindows* m_windows = nullptr;
    std::ostringstream m_out;
    std::atomic<int> m_closings = 0;
    // Declared after the runtime, the server and the router it was made with, so it is destroyed
    // before them.
    std::unique_ptr<BrowserShell> m_shell;
    // Must be joined before the fixture goes: destroying a thread that is still joinable ends the
    // whole program.
    std::thread m_running;
    std::atomic<int> m_status = -1;
};

TEST_F(BrowserShellTest, OpensTheConsoleAtAnAddressOfThisStart) {
    make_shell();
    // The shell is not running yet: opening the console asks for its window at once.
    m_shell->open_console();
    auto asked = m_windows->asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].label, "main");
    EXPECT_EQ(asked[0].url, m_shell->url("main"));
    EXPECT_EQ(std::pair(asked[0].width, asked[0].height), std::pair(1130, 740));

    auto page = test::RawSocket(origin().substr(7));
    const auto target = asked[0].url.substr(origin().size());
    page.send("GET " + target + " HTTP/1.1\r\nHost: " + origin().substr(7) + "\r\n\r\n");
    auto answer = page.receive_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    // The allowed address is the socket's without its query, cut at the "?". The ";" straight
    // after it shows that connect-src names no second place.
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'; connect-src " +
                          socket_url("main").substr(0, socket_url("main").find('?')) + ";"),
              std::string::npos);
    EXPECT_NE(answer.find("Referrer-Policy: no-referrer"), std::string::npos);
}

TEST_F(BrowserShellTest, RequestsWaitForTheCommandsThenAreAnsweredAsTheyFinish) {
    make_shell();
    auto page = open_page("main");
    page->send({{"id", 1}, {"command", "echo"}, {"args", {{"text", "帕洛"}}}});
    // The socket is accepted before run(), but the request is only held. The same request is
    // answered after run_shell() without being sent again, so waiting must not lose it.
    EXPECT_FALSE(page->next(300ms)) << "answered before the commands were registered";

    run_shell();
    EXPECT_EQ(page->next_answer(), (json{{"id", 1}, {"ok", {{"text", "帕洛"}}}}));
    // Sent first and answered last: the two refusals overtake it, and its answer comes only after
    // m_released is set further down.
    page->send({{"id", "slow"}, {"command", "wait"}});
    page->send({{"id", 3}, {"command", "nothing"}});
    page->send({{"id", 4}});
    EXPECT_EQ(page->next_answer(), (json{{"id", 3}, {"error", "未知命令：nothing"}}));
    EXPECT_EQ(page->next_answer(), (json{{"id", 4}, {"error", "命令参数无效。"}}));
    m_released.set();
    EXPECT_EQ(page->next_answer(), (json{{"id", "slow"}, {"ok", "late"}}));
}

TEST_F(BrowserShellTest, TheConsoleClosesOnceItsPageIsGoneForGood) {
    make_shell(300ms);
    run_shell();
    // The captions window stays open throughout, which shows that it does not keep the console
    // from closing.
    auto captions = open_page("captions");
    auto console = open_page("main");
    console->close();

    EXPECT_TRUE(ended());
    // The console's end is reported once.
    EXPECT_EQ(m_closings.load(), 1);
    // The captions window hears why, and closes itself.
    EXPECT_EQ(captions->next(), WsEvent(WsClosed{console_closed_code, "console closed"}));
    // Nothing opens again.
    auto late = Page(m_runtime, socket_url("main"), origin());
    // The page asks with the right address and origin, so it is the closed console that turns it
    // away.
    EXPECT_FALSE(late.connected());
}

TEST_F(BrowserShellTest, AReloadOfTheConsoleIsNoClose) {
    make_shell(500ms);
    run_shell();
    // The first page is gone at once and the second arrives within the 500 ms of grace, which has
    // to call off the pending close.
    open_page("main")->close();
    auto reloaded = open_page("main");
    // Twice the grace, so a close that was still pending would have happened by now.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_closings.load(), 0);
    // Nor is the captions window's going.
    open_page("captions")->close();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_closings.load(), 0);

    // Closing on purpose needs no page to leave: the reloaded one is still connected and is told
    // with the same code, and the closing is again reported once.
    m_shell->close_console();
    EXPECT_TRUE(ended());
    EXPECT_EQ(m_closings.load(), 1);
    EXPECT_EQ(reloaded->next(), WsEvent(WsClosed{console_closed_code, "console closed"}));
}

TEST_F(BrowserShellTest, OpensOneCaptionsWindowAtATime) {
    make_shell();
    run_shell();
    // Counts by label, so a request for the console's window would not be mistaken for a captions
    // window.
    auto captions_asked = [&] {
        return std::ranges::count(m_windows->asked(), std::string("captions"),
                                  &ScriptedWindows::Asked::label);
    };
    ASSERT_TRUE(block_on(m_runtime, m_shell->open_captions()));
    // Still starting, then shown.
    ASSERT_TRUE(block_on(m_runtime, m_shell->open_captions()));
    // No page has connected yet, so the second call has to remember that a window was asked for
    // and is on its way.
    EXPECT_EQ(captions_asked(), 1);
    auto captions = open_page("captions");
    ASSERT_TRUE(block_on(m_runtime, m_shell->open_captions()));
    EXPECT_EQ(captions_asked(), 1);
    EXPECT_EQ(m_windows->asked().back().url, m_shell->url("captions"));
    EXPECT_EQ(m_windows->asked().back().width, 520);

    // Closed by the user: the next one is a new window.
    captions->close();
    // The shell hears of the closed socket a little later, so the call is repeated until it asks
    // for a new window. The count cannot run past 2 this way: once asked for, the new window
    // counts as starting and further calls add none.
    ASSERT_TRUE(test::eventually([&] {
        (void)block_on(m_runtime, m_shell->open_captions());
        return captions_asked() == 2;
    }));

    m_windows->fail_with("no browser");
    // The second window was asked for but has no page so far. Connecting one and closing it ends
    // that wait, so the next call has to ask again and meets the failure.
    auto later = open_page("captions");
    later->close();
    // Time for the shell to notice the close. Asked too early, it could still count the window as
    // open and report success without trying.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(block_on(m_runtime, m_shell->open_captions()),
              Status(fail("无法打开悬浮字幕窗口：no browser")));
}

TEST_F(BrowserShellTest, WithoutAWindowTheAddressIsTold) {
    make_shell();
    // Set before the console is opened, so the first request for a window already fails. The
    // reason goes into the text in brackets, followed by the address to open by hand.
    m_windows->fail_with("没有找到 Chromium 或 Chrome");
    m_shell->open_console();
    EXPECT_EQ(m_out.str(), "parlox: no window for the console (没有找到 Chromium 或 Chrome).\n"
                           "Open it in a browser: " +
                               m_shell->url("main") + "\n");
}

TEST_F(BrowserShellTest, SocketsAreFewAndOnlyForItsOwnPages) {
    make_shell();
    // Built directly, because open_page() would report the refusal as a failure. The address is
    // right, and only the origin is foreign.
    Page foreign(m_runtime, socket_url("main"), "http://evil.example");
    EXPECT_FALSE(foreign.connected());
    EXPECT_NE(foreign.error().find("403"), std::string::npos) << foreign.error();

    // Keeps the eight pages alive, as their sockets have to stay open to use up the places. They
    // all carry the same label, so the limit counts sockets and not windows, and the ninth gets
    // 503.
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 8; ++i)
        pages.push_back(open_page("captions"));
    Page one_more(m_runtime, socket_url("captions"), origin());
    EXPECT_NE(one_more.error().find("503"), std::string::npos) << one_more.error();
}

} // namespace
} // namespace parlox::browser_shell
