#pragma once

#include "parlox/app/window_host.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/util/result.hpp"
#include "parlox/voice/file_picker.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace parlox::app {

// The console's windows as the program runs them; a shell (GTK's on Linux) makes them.
//
// Threading: made, run and destroyed on the main thread; open_captions() is called from
// tasks.
class ConsoleWindows : public WindowHost {
public:
    // Opens the console. Its page may load and ask for commands before run(); they wait
    // until the loop runs.
    virtual void open_console() = 0;

    // Runs until no window is left; the loop's exit status.
    virtual int run() = 0;

    // The recording dialog and the caption file's save dialog, over the console.
    virtual voice::FilePicker& file_picker() = 0;
    virtual caption_export::SaveDialog& save_dialog() = 0;
};

// What a shell gets to make the windows with. The router outlives the windows.
struct ConsoleParts {
    const commands::CommandRouter& router;
    Executor executor;
    // The web view's storage: local storage, caches; for a browser, its profile.
    std::filesystem::path storage_dir;
    // To call on the console's close request, before the console closes.
    std::function<void()> console_closing;
    // The console in a browser's windows (--browser), served on the overlay's server; the
    // shell mounts its site there while it makes the windows (the server may end before
    // they do). A browser command is started with each window's address instead of a
    // browser.
    bool browser = false;
    std::string browser_command;
    overlay::OverlayServer* server = nullptr;
};

// Makes the console's windows, or says why there can be none (no display).
using OpenConsole = std::function<Result<std::unique_ptr<ConsoleWindows>>(ConsoleParts parts)>;

// The program for a shell's main(): reads the options (without the program's name), then
// opens the console through `open_console` or, with --bridge, serves the commands on
// standard input and output; builds the platform's pieces, sets up the application and
// ends it in order. Its exit status.
int run_program(std::span<const std::string_view> options, const OpenConsole& open_console);

} // namespace parlox::app
