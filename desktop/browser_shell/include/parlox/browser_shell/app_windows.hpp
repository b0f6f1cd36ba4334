#pragma once

#include "parlox/process/process.hpp"
#include "parlox/util/result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace parlox::browser_shell {

// One window of the console as the browser is asked for it.
struct AppWindow {
    std::string_view label; // "main" or "captions"
    std::string url;
    int width = 0; // the inner size wanted, in CSS pixels
    int height = 0;
};

// Opens the console's windows, each showing its page's address.
//
// Threading: open() is called from tasks, one call at a time.
class AppWindows {
public:
    virtual ~AppWindows() = default;

    // Asks for the window and returns without waiting for it to show.
    virtual Status open(const AppWindow& window) = 0;
};

// The command line that opens `window` as an application window of a Chromium-based
// browser (Chromium, Chrome, Edge) with the profile folder of its own, which also keeps the
// page's local storage: no tabs or address bar, and nothing the browser would fetch or
// sync for itself. A browser already running with that profile opens the window and the
// new process ends at once. The sandbox needs an unprivileged user, so it is left out
// only for the administrator.
process::CommandLine app_window_command(const std::filesystem::path& browser,
                                        const std::filesystem::path& profile,
                                        const AppWindow& window, bool administrator);

// Windows of the browser at `browser` (see app_window_command); its output is discarded.
std::unique_ptr<AppWindows> browser_windows(std::filesystem::path browser,
                                            std::filesystem::path profile);

// Starts `program` with the window's address as its only argument, for every window, in
// place of a browser; its output is this program's.
std::unique_ptr<AppWindows> program_windows(std::string program);

// For a system without a browser that can do it: every window fails with `reason`.
std::unique_ptr<AppWindows> no_windows(std::string reason);

} // namespace parlox::browser_shell
