/*
 * Puts together the console that lives in a browser's windows. It settles which program opens the
 * windows, adds GTK's dialogs and a GLib loop when a display can be opened, and hands all of it to
 * BrowserShell, which becomes the returned console.
 */
#include "parlox/shell/browser_console.hpp"

#include "file_picker.hpp"
#include "save_dialog.hpp"

#include "parlox/browser_shell/browser_shell.hpp"
#include "parlox/process/process.hpp"
#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"

#include <glib.h>

#include <array>
#include <string_view>

namespace parlox::shell {

namespace {

// The browsers that can show a page as an application window, in the order tried.
constexpr std::array<std::string_view, 4> app_browsers{"chromium", "chromium-browser",
                                                       "google-chrome", "google-chrome-stable"};

// GLib's loop on the main thread, for the dialogs.
class GlibLoop final : public browser_shell::MainLoop {
public:
    // A null context means the default one, where post_to_main's work runs too.
    GlibLoop() : m_loop(g_main_loop_new(nullptr, FALSE)) {}
    ~GlibLoop() override { g_main_loop_unref(m_loop); }
    GlibLoop(const GlibLoop&) = delete;
    GlibLoop& operator=(const GlibLoop&) = delete;

    void run() override { g_main_loop_run(m_loop); }

    // Runs inside the loop, so a quit before run() is not lost.
    void quit() override {
        // The posted work holds its own reference, so the loop still exists when the work runs,
        // even if this object is gone by then.
        post_to_main([loop = g_main_loop_ref(m_loop)] {
            g_main_loop_quit(loop);
            g_main_loop_unref(loop);
        });
    }

private:
    GMainLoop* m_loop;
};

// A configured command wins over the search, even when a known browser is installed.
std::unique_ptr<browser_shell::AppWindows> app_windows(const app::ConsoleParts& parts) {
    if (!parts.browser_command.empty())
        return browser_shell::program_windows(parts.browser_command);
    for (auto name : app_browsers) {
        if (auto browser = process::find_program(name))
            return browser_shell::browser_windows(*browser, parts.storage_dir);
    }
    return browser_shell::no_windows("没有找到 Chromium 或 Chrome");
}

} // namespace

Result<std::unique_ptr<app::ConsoleWindows>> open_browser_console(app::ConsoleParts parts) {
    // The server is dereferenced below, so its absence has to end here.
    if (!parts.server)
        return fail("the console has no server to be served on");
    browser_shell::ShellOptions options;
    options.console_closing = std::move(parts.console_closing);
    // `parts` is partly moved from by now; app_windows reads only the browser command and the
    // storage folder, which are still in place.
    options.windows = app_windows(parts);
    if (init_gtk()) {
        // There is no GTK window to put the dialogs over, hence no parent.
        options.picker = std::make_unique<GtkFilePicker>(nullptr);
        options.save_dialog = std::make_unique<GtkSaveDialog>(nullptr);
        options.loop = std::make_unique<GlibLoop>();
    }
    auto shell = browser_shell::BrowserShell::make(parts.router, std::move(parts.executor),
                                                   *parts.server, std::move(options));
    if (!shell)
        return fail(std::move(shell.error()));
    return std::unique_ptr<app::ConsoleWindows>(std::move(*shell));
}

} // namespace parlox::shell
