// The windows on a display of the test's own: the page served from memory under its policy,
// the command bridge of the web view, and the captions window.

#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"

#include "dialog_support.hpp"
#include "support/private_display.hpp"
#include "support/x_client.hpp"
#include "web_support.hpp"

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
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
        // GTK's file dialogs read and write the desktop's settings and recent files. The
        // machine's own (a mode left by an earlier run, files chosen before) would change
        // how a dialog opens, and a test must not write into them: a folder of the tests'
        // own stands in, and settings stay in memory.
        std::string home = (fs::temp_directory_path() / "parlox-shell-home-XXXXXX").string();
        if (::mkdtemp(home.data())) {
            s_home = home;
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                ::setenv(name, (s_home / name).c_str(), 1);
        }
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        s_display = new PrivateDisplay("1280x800x24", PrivateDisplay::WindowManager::Openbox);
        ::setenv("DISPLAY", s_display->name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        s_owner = new MainContextOwner();
        s_gtk = init_gtk();
        // Windows are placed, focused and closed as on a desktop, by a window manager;
        // without one the keys of a test go to whatever window lies under the pointer.
        XClient x(s_display->name());
        s_window_manager =
            run_until([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
                      std::chrono::seconds(10));
    }

    static void TearDownTestSuite() {
        if (!s_home.empty())
            fs::remove_all(s_home);
    }

    void SetUp() override {
        if (!x_tests_enabled())
            GTEST_SKIP() << "needs Xvfb: run through scripts/test-env";
        ASSERT_TRUE(s_gtk);
        ASSERT_TRUE(s_window_manager)
            << "no window manager on the test display: scripts/install-deps installs openbox";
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

    using Chosen = Result<std::optional<fs::path>>;
    // Answers an open file dialog, given its X window and its GTK window.
    using Answer = std::function<void(xcb_window_t, GtkWindow*)>;

    // Opens a file dialog titled `title` with `opening`, lets `answer` answer it and gives
    // what the dialog answered. Every wait is bounded: a dialog that did not answer in time,
    // or complained, is cancelled so that its task ends, and nothing comes back.
    std::optional<Chosen> answer_dialog(const std::string& title, Task<Chosen> opening,
                                        const Answer& answer) {
        XClient x(s_display->name());
        MessageCatcher messages;
        auto dialog_task = spawn(m_runtime, std::move(opening));
        std::vector<xcb_window_t> windows;
        GtkWindow* dialog = nullptr;
        bool shown = run_until([&] {
            windows = x.windows_titled(title);
            dialog = window_titled(title);
            return dialog && !windows.empty() && x.viewable(windows.front());
        });
        EXPECT_TRUE(shown) << "the dialog did not appear";
        if (shown)
            answer(windows.front(), dialog);
        // A complaint of the dialog, or an answer that failed, means no file is coming.
        bool answered = !HasFatalFailure() && run_until([&] {
            return dialog_task.finished() || !messages.messages().empty();
        }) && dialog_task.finished();
        EXPECT_TRUE(answered) << "the dialog did not answer";
        EXPECT_EQ(messages.messages(), std::vector<std::string>{}) << "the dialog complained";
        if (!answered && (dialog = window_titled(title)))
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return dialog_task.take_result();
    }

    // What the window manager's close button does.
    static void close_dialog(xcb_window_t window, GtkWindow*) {
        XClient(s_display->name()).request_close(window);
    }

    // Activates the dialog as a click would: a loaded machine may map it before the window
    // manager gives it the focus, and the keys go where the focus is. (xdotool may call the
    // activation failed before the window manager has put the dialog on a desktop; whether
    // the dialog has the focus is what counts.)
    void focus_dialog(xcb_window_t window, GtkWindow* dialog) {
        (void)xdotool(s_display->name(), {"windowactivate", std::to_string(window)});
        ASSERT_TRUE(run_until([&] { return gtk_window_is_active(dialog); }))
            << "the dialog did not get the keyboard focus";
    }

    // Once the dialog's focused field holds `before`, types `path` after it and accepts the
    // field when it holds exactly `before` + `path`.
    void type_path(GtkWindow* dialog, const std::string& before, const std::string& path) {
        GtkEntry* field = nullptr;
        ASSERT_TRUE(run_until([&] {
            field = focused_entry(dialog);
            return field && gtk_entry_get_text(field) == before;
        })) << "the dialog's field is not ready for the path";
        ASSERT_TRUE(xdotool(s_display->name(), {"type", "--delay", "20", path}));
        ASSERT_TRUE(run_until([&] { return gtk_entry_get_text(field) == before + path; }))
            << "the field holds \"" << gtk_entry_get_text(field) << "\"";
        ASSERT_TRUE(xdotool(s_display->name(), {"key", "Return"}));
    }

    static std::string current_folder(GtkWindow* dialog) {
        char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        std::string text = folder ? folder : "";
        g_free(folder);
        return text;
    }

    static inline fs::path s_home;
    static inline PrivateDisplay* s_display = nullptr;
    static inline MainContextOwner* s_owner = nullptr;
    static inline bool s_gtk = false;
    static inline bool s_window_manager = false;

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

// The colours on screen at the middle of `window` from its first frame until its page has
// loaded (and a little after), each as "#rrggbb", in order, without repeats.
std::vector<std::string> colours_until_loaded(GtkWidget* window, WebKitWebView* view) {
    std::vector<std::string> seen;
    auto sample = [&] {
        auto* drawn = gtk_widget_get_window(window);
        if (!drawn || !gdk_window_is_viewable(drawn))
            return;
        int x = 0, y = 0;
        gdk_window_get_origin(drawn, &x, &y);
        GdkPixbuf* pixel =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + 4,
                                       y + gtk_widget_get_allocated_height(window) / 2, 1, 1);
        if (!pixel)
            return;
        const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        if (seen.empty() || seen.back() != colour)
            seen.emplace_back(colour);
        g_object_unref(pixel);
    };
    run_until([&] {
        sample();
        return loaded(view);
    });
    run_until([&] { return sample(), false; }, std::chrono::milliseconds(200));
    return seen;
}

// Light enough to flash in a dark room: any channel above a quarter.
bool light(const std::string& colour) {
    return std::ranges::any_of(std::array{1, 3, 5}, [&](int at) {
        return std::stoi(colour.substr(static_cast<std::size_t>(at), 2), nullptr, 16) > 0x40;
    });
}

// Until the dark page paints, a window shows its colour, not GTK's light theme or white.
TEST_F(ShellTest, WindowsShowNoLightFrameBeforeThePage) {
    m_shell->close_console();
    m_shell->open_console();
    auto* console = gtk_widget_get_toplevel(GTK_WIDGET(m_shell->console_view()));
    auto shown = colours_until_loaded(console, m_shell->console_view());
    EXPECT_TRUE(std::ranges::none_of(shown, light)) << testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), "#0c1016") << "the console page's background";

    EXPECT_EQ(js("return await window.webkit.messageHandlers.parlox.postMessage("
                 "{id: 1, command: 'open_captions', args: {}});"),
              (json{{"id", 1}, {"ok", nullptr}}));
    GtkWindow* captions = nullptr;
    ASSERT_TRUE(run_until([&] { return (captions = window_titled("Parlox · 悬浮字幕")); }));
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(captions)));
    shown = colours_until_loaded(GTK_WIDGET(captions), view);
    EXPECT_TRUE(std::ranges::none_of(shown, light)) << testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), "#0a0d12") << "the captions page's background";
}

// The recording dialog of the voice clone: the file given in it, or nothing when closed.
TEST_F(ShellTest, RecordingDialogAnswersTheChosenFileOrNothing) {
    const std::string title = "选择已获授权的录音";
    auto closed = answer_dialog(title, m_shell->file_picker().pick_wav(), close_dialog);
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ(**closed, std::nullopt);

    auto sample = m_storage / "sample.WAV";
    std::ofstream(sample) << "RIFF";
    auto chosen = answer_dialog(title, m_shell->file_picker().pick_wav(),
                                [&](xcb_window_t window, GtkWindow* dialog) {
                                    focus_dialog(window, dialog);
                                    // A "/" opens the location field; the rest of the path goes
                                    // there once it is open.
                                    ASSERT_TRUE(xdotool(s_display->name(), {"type", "/"}));
                                    type_path(dialog, "/", sample.string().substr(1));
                                });
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ(**chosen, std::optional<fs::path>(sample));
}

// The caption file's save dialog opens beside the recordings (the videos folder, else the
// home folder), and then, for as long as the program runs, where the last file went.
TEST_F(ShellTest, ExportDialogOpensBesideTheRecordingsThenWhereTheLastFileWent) {
    const std::string title = "导出字幕";
    auto export_to = [&](const fs::path& folder, const Answer& answer) {
        return answer_dialog(
            title, m_shell->save_dialog().choose("直播.srt", caption_export::CaptionFormat::SubRip),
            [&](xcb_window_t window, GtkWindow* dialog) {
                std::string shown;
                EXPECT_TRUE(run_until([&] {
                    return (shown = current_folder(dialog)) == folder.string();
                })) << "it opened in "
                    << shown;
                answer(window, dialog);
            });
    };
    // What the user's videos folder is, as the desktop's folder settings name it.
    auto videos_are = [&](const std::optional<fs::path>& videos) {
        auto settings = fs::path(g_get_user_config_dir()) / "user-dirs.dirs";
        fs::create_directories(settings.parent_path());
        if (videos)
            std::ofstream(settings) << "XDG_VIDEOS_DIR=\"" << videos->string() << "\"\n";
        else
            fs::remove(settings);
        g_reload_user_special_dirs_cache();
    };
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        videos_are(std::nullopt);
    }};

    videos_are(std::nullopt);
    auto cancelled = export_to(g_get_home_dir(), close_dialog);
    ASSERT_TRUE(cancelled && *cancelled);
    EXPECT_EQ(**cancelled, std::nullopt);

    const auto videos = m_storage / "视频";
    fs::create_directories(videos);
    videos_are(videos);
    const auto file = m_storage / "exports" / "captions.srt";
    fs::create_directories(file.parent_path());
    auto saved = export_to(videos, [&](xcb_window_t window, GtkWindow* dialog) {
        // The name field has the focus; the suggested name makes way for a whole path.
        focus_dialog(window, dialog);
        ASSERT_TRUE(xdotool(s_display->name(), {"key", "ctrl+a", "BackSpace"}));
        type_path(dialog, "", file.string());
    });
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, std::optional<fs::path>(file));

    auto again = export_to(file.parent_path(), close_dialog);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, std::nullopt);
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
