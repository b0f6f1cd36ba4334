// parlox: the desktop console in GTK's windows, or with --browser in a browser's. Everything
// but the windows and the web view (the options, the platform's pieces, the line bridge, the
// orderly end) is the program of desktop/app.

#include "parlox/app/program.hpp"
#include "parlox/shell/browser_console.hpp"
#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"

#include <optional>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace parlox;
    const std::vector<std::string_view> options(argv + 1, argv + argc);
    // Held from before the display opens until the run time has stopped and the windows
    // are gone; its end runs whatever was still posted to the main thread.
    std::optional<shell::MainContextOwner> main_context;
    return app::run_program(
        options,
        [&main_context](app::ConsoleParts parts) -> Result<std::unique_ptr<app::ConsoleWindows>> {
            main_context.emplace();
            if (parts.browser)
                return shell::open_browser_console(std::move(parts));
            if (!shell::init_gtk())
                return fail("cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set or not "
                            "reachable).\nRun it in a graphical session, or use `parlox --bridge` "
                            "to drive it without a window.");
            return std::make_unique<shell::Shell>(
                parts.router, std::move(parts.executor),
                shell::Shell::Options{std::move(parts.storage_dir),
                                      std::move(parts.console_closing)});
        });
}
