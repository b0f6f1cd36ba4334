// The windows on a display of the test's own: the page served from memory under its policy,
// the command bridge of the web view, and the captions window.

#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"

#include "support/private_display.hpp"
#include "support/x_client.hpp"
#include "web_support.hpp"

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace parlox::shell {
namespace {

using nlohmann::json;
using namespace parlox::test;
namespace fs = std::filesystem;

// One display, window manager and GTK connection for the whole test program.
class ShellTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!x_tests_enabled())
            return;
        s_display = new PrivateDisplay("1280x800x24", PrivateDisplay::WindowManager::Openbox);
        ::setenv("DISPLAY", s_display->name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        s_owner = new MainContextOwner();
        s_gtk = init_gtk();
    }

    void SetUp() override {
        if (!x_tests_enabled())
            GTEST_SKIP() << "needs Xvfb: run through scripts/test-env";
        ASSERT_TRUE(s_gtk);
        std::string pattern = (fs::temp_directory_path() / "parlox-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_storage = pattern;
        m_router.add("echo", [](json args) -> Task<commands::Answer> { co_return args; });
        m_router.add("hold", [this](json) -> Task<commands::Answer> {
            co_await m_release.wait();
            co_return json("held");
        });
        m_router.add("open_captions", [this](json) -> Task<commands::Answer> {
            auto opened = co_await m_shell->open_captions();
            if (!opened)
                co_return fail(opened.error());
            co_return json(nullptr);
        });
        m_shell.emplace(m_router, m_runtime.executor(), Shell::Options{m_storage, [this] {
                                                                           ++m_closings;
                                                                       }});
        m_shell->open_console();
        ASSERT_TRUE(loaded(m_shell->console_view()));
    }

    void TearDown() override {
        m_runtime.shutdown();
        MainContextOwner::drain();
        m_shell.reset();
        fs::remove_all(m_storage);
    }

    std::optional<json> js(const std::string& body) {
        return call_js(m_shell->console_view(), body);
    }

    static inline PrivateDisplay* s_display = nullptr;
    static inline MainContextOwner* s_owner = nullptr;
    static inline bool s_gtk = false;

    fs::path m_storage;
    Runtime m_runtime{2};
    OneShot<> m_release;
    int m_closings = 0;
    commands::CommandRouter m_router;
    std::optional<Shell> m_shell;
};

TEST_F(ShellTest, PageIsServedFromMemoryUnderItsPolicy) {
    EXPECT_EQ(js("return document.title;"), json("帕洛 Parlox"));
    EXPECT_EQ(js("return location.href;"), json("parlox://app/index.html"));
    // The policy forbids eval and connections; it reached the page as a header.
    EXPECT_EQ(js("try { eval('1'); return 'ran'; } catch (e) { return e.name; }"),
              json("EvalError"));
    EXPECT_EQ(js("try { await fetch('parlox://app/index.html'); return 'fetched'; }"
                 " catch (e) { return 'refused'; }"),
              json("refused"));
}

TEST_F(ShellTest, PageKnowsItsWindow) {
    EXPECT_EQ(js("return window.__PARLOX__;"), (json{{"label", "main"}, {"platform", "linux"}}));
}

TEST_F(ShellTest, CommandsAnswerThroughThePromise) {
    const std::string post = "return await window.webkit.messageHandlers.parlox.postMessage(";
    EXPECT_EQ(js(post + "{id: 1, command: 'echo', args: {text: '帕洛', n: 1}});"),
              (json{{"id", 1}, {"ok", {{"text", "帕洛"}, {"n", 1}}}}));
    EXPECT_EQ(js(post + "{id: 'two', command: 'nope', args: {}});"),
              (json{{"id", "two"}, {"error", "未知命令：nope"}}));
    EXPECT_EQ(js(post + "{id: 3, command: 'echo', args: 'text'});"),
              (json{{"id", 3}, {"error", "命令参数无效。"}}));
    EXPECT_EQ(js(post + "{id: 4, command: 'echo'});"), (json{{"id", 4}, {"ok", json::object()}}));
    EXPECT_EQ(js(post + "'echo');"), (json{{"id", nullptr}, {"error", "命令参数无效。"}}));
    EXPECT_EQ(js(post + "{id: 6, args: {}});"), (json{{"id", 6}, {"error", "命令参数无效。"}}));
    EXPECT_EQ(js(post + "undefined);"), (json{{"id", nullptr}, {"error", "命令参数无效。"}}));
}

TEST_F(ShellTest, AnAnswerForAReloadedPageIsDropped) {
    // The old page waits for "hold"; the new page must not get its answer, and still works.
    EXPECT_FALSE(js("window.webkit.messageHandlers.parlox.postMessage({id: 1, command: 'hold'})"
                    ".then(() => {}); location.reload(); return 'reloading';")
                     ->is_null());
    ASSERT_TRUE(loaded(m_shell->console_view()));
    m_release.set();
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(js("return await window.webkit.messageHandlers.parlox.postMessage("
                 "{id: 1, command: 'echo', args: {again: true}});"),
              (json{{"id", 1}, {"ok", {{"again", true}}}}));
}

// Two close requests in a row (SIGTERM twice, say) close the console once, and leave
// nothing behind that runs on the destroyed window afterwards.
TEST_F(ShellTest, ClosingTheConsoleTwiceClosesItOnce) {
    int complaints = 0;
    auto count = [](const gchar*, GLogLevelFlags, const gchar*, gpointer data) {
        ++*static_cast<int*>(data);
    };
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
    std::vector<std::pair<const char*, guint>> handlers;
    for (const char* domain : {"GLib-GObject", "Gtk", "GLib"})
        handlers.emplace_back(domain, g_log_set_handler(domain, levels, count, &complaints));

    m_shell->close_console();
    m_shell->close_console();
    run_until([] { return false; }, std::chrono::milliseconds(300));
    for (auto [domain, id] : handlers)
        g_log_remove_handler(domain, id);

    EXPECT_EQ(m_shell->console_view(), nullptr);
    EXPECT_EQ(m_closings, 1);
    EXPECT_EQ(complaints, 0);
}

TEST_F(ShellTest, OneCaptionsWindowAlwaysOnTopWithoutTheFocus) {
    XClient x(s_display->name());
    auto opened = [&] {
        return js("return await window.webkit.messageHandlers.parlox.postMessage("
                  "{id: 1, command: 'open_captions', args: {}});");
    };
    EXPECT_EQ(opened(), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(opened(), (json{{"id", 1}, {"ok", nullptr}}));
    std::vector<xcb_window_t> captions;
    ASSERT_TRUE(run_until([&] {
        captions = x.windows_titled("Parlox · 悬浮字幕");
        return !captions.empty() && x.viewable(captions.front());
    }));
    EXPECT_EQ(captions.size(), 1U);
    auto above = x.atom("_NET_WM_STATE_ABOVE");
    ASSERT_TRUE(run_until([&] {
        auto state = x.atoms(captions.front(), "_NET_WM_STATE");
        return std::ranges::count(state, above) == 1;
    }));
    // Created without the focus: it asks the window manager not to give it one.
    EXPECT_EQ(x.property(captions.front(), "_NET_WM_USER_TIME"), std::string(4, '\0'));
}

// The recording dialog of the voice clone: the file typed into it, or nothing when closed.
TEST_F(ShellTest, RecordingDialogAnswersTheChosenFileOrNothing) {
    XClient x(s_display->name());
    auto pick = [&](const std::function<void(xcb_window_t)>& answer) {
        auto picked = spawn(m_runtime, m_shell->file_picker().pick_wav());
        std::vector<xcb_window_t> dialogs;
        EXPECT_TRUE(run_until([&] {
            dialogs = x.windows_titled("选择已获授权的录音");
            return !dialogs.empty() && x.viewable(dialogs.front());
        }));
        if (!dialogs.empty())
            answer(dialogs.front());
        EXPECT_TRUE(run_until([&] { return picked.finished(); }));
        return picked.take_result();
    };

    auto closed = pick([&](xcb_window_t dialog) { x.request_close(dialog); });
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ(**closed, std::nullopt);

    auto sample = m_storage / "sample.WAV";
    std::ofstream(sample) << "RIFF";
    // A "/" opens the dialog's location field, the rest of the path goes there once it is
    // open, and Return accepts it. The dialog is activated first, as a click would, since a
    // loaded machine may map it before the window manager gives it the focus; the loop
    // turns meanwhile, so it reads the keys. (The focus itself lands on a window of GTK's
    // inside the dialog, so it is not compared.)
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        Process run(std::move(args), {"DISPLAY=" + s_display->name()});
        std::optional<int> status;
        run_until(
            [&] { return (status = run.wait_exit(std::chrono::milliseconds(0))).has_value(); });
        return status == 0;
    };
    auto chosen = pick([&](xcb_window_t dialog) {
        // xdotool reports a failure when the window manager has not yet placed the dialog on
        // a desktop, although the activation goes through; the typing below is what counts.
        (void)xdotool({"windowactivate", "--sync", std::to_string(dialog)});
        auto settle = [&] {
            run_until([] { return false; }, std::chrono::milliseconds(700));
        };
        EXPECT_TRUE(xdotool({"type", "/"}));
        settle();
        EXPECT_TRUE(xdotool({"type", "--delay", "20", sample.string().substr(1)}));
        settle();
        EXPECT_TRUE(xdotool({"key", "Return"}));
    });
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ(**chosen, std::optional<fs::path>(sample));
}

// The page's local storage (where the glossary libraries live) is kept on disk: a value
// set in one run of the program is there in the next.
TEST_F(ShellTest, LocalStorageSurvivesARestart) {
    auto storage = m_storage / "restarted";
    auto output = m_storage / "probe.out";
    auto probe = [&](std::vector<std::string> args) -> std::optional<std::string> {
        args.insert(args.begin(), {STORAGE_PROBE, storage.string(), output.string()});
        Process run(std::move(args), {"DISPLAY=" + s_display->name()});
        if (run.wait_exit(std::chrono::seconds(60)) != 0)
            return std::nullopt;
        std::ifstream file(output);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(probe({"get", "parlox-test"}), "null");
    EXPECT_EQ(probe({"set", "parlox-test", "术语库 ✓"}), "ok");
    EXPECT_EQ(probe({"get", "parlox-test"}), "术语库 ✓");
}

} // namespace
} // namespace parlox::shell
