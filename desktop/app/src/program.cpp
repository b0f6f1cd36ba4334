/*
 * Runs the program in the mode its options ask for and returns the exit status: 2 for options that
 * do not parse, 1 for a failed start. The bridge and the console follow the same path: a run time,
 * a `Platform`, `Application::setup`, the commands' registration, a loop that blocks, then
 * `finish`. The application holds plain pointers to windows, dialogs and browser, so these are
 * declared before it and outlive it.
 */
#include "parlox/app/program.hpp"

#include "parlox/app/application.hpp"
#include "parlox/app/captions_overlay.hpp"
#include "parlox/app/folders.hpp"
#include "parlox/app/headless.hpp"
#include "parlox/app/identity.hpp"
#include "parlox/app/line_bridge.hpp"
#include "parlox/app/options.hpp"
#include "parlox/app/program_dialogs.hpp"

#include <chrono>
#include <iostream>
#include <optional>

namespace parlox::app {

namespace {

using namespace std::chrono_literals;

// Goes to standard output for `--help` and to standard error for options that do not parse.
// `parse_options` does not read it, so a change to the options has to be made in both places.
constexpr std::string_view usage =
    R"(Usage: parlox [--browser [--browser-command PROGRAM]] [--dialog-command PROGRAM]
       parlox --bridge

Opens the Parlox console (帕洛). Needs a graphical display.

  --browser   show the console in Chromium's or Chrome's application windows instead,
              served on this machine only (127.0.0.1) behind an address that is new at
              every start; without such a browser the address is printed. Closing the
              console's window ends the program.
  --browser-command PROGRAM
              start PROGRAM with each window's address as its only argument instead of
              a browser (implies --browser)
  --dialog-command PROGRAM
              ask PROGRAM instead of the file dialogs: `PROGRAM save NAME` for a caption
              file (NAME the suggested name), `PROGRAM open-wav` for a recording; it
              prints the chosen path, or nothing to cancel
  --bridge    serve the console's commands on standard input and output instead, one JSON
              request a line ({"id": 1, "command": "...", "args": {...}}), one answer a
              line; no window is opened and no display is needed. The end of the input,
              or a reader that stops reading the answers, ends the program as closing
              the console would.
  --version   print the version
  --help      print this text
)";

// How long the runs get to stop by themselves after the console closed.
constexpr auto stop_limit = 2s;

// The pieces every start builds from this system's backends.
Platform system_platform(Executor executor, PathEnvironment environment) {
    // The windows, dialogs, browser and overlay are left to the caller. `picker` and `browser`
    // must be set before `Application::setup`, which dereferences both.
    Platform parts;
    parts.executor = std::move(executor);
    parts.environment = std::move(environment);
    parts.audio = make_audio_system();
    parts.keys = std::make_shared<LocalKeyProvider>();
    parts.key = hotkey::make_global_key();
    return parts;
}

// Stops the runs, lets them end by themselves within the limit, then stops the run time
// before the application goes, so no device thread or stream is torn down by exit.
void finish(Runtime& runtime, std::unique_ptr<Application>& application) {
    // Does nothing new when the closing window has already begun the stop; the bridge has no such
    // window and begins it here.
    application->close_console();
    application->join_stop(stop_limit);
    // Tasks can still hold bare pointers into the application, for example a stop that outlasted
    // the limit, so the run time has to end before the reset.
    runtime.shutdown();
    application.reset();
}

int run_bridge() {
    Runtime runtime;
    NoWindows windows;
    NoFilePicker picker;
    auto browser = browser::make_system_browser();
    auto parts = system_platform(runtime.executor(), PathEnvironment::current());
    parts.windows = &windows;
    parts.picker = &picker;
    parts.browser = browser.get();
    auto application = Application::setup(std::move(parts), std::cerr);
    if (!application) {
        std::cerr << "parlox: " << application.error() << '\n';
        return 1;
    }
    commands::CommandRouter router;
    (*application)->register_commands(router);
    // Blocks until the input ends and the requests already taken are answered, so `finish` does
    // not cut off a command.
    serve_lines(router, runtime.executor(), *standard_streams());
    finish(runtime, *application);
    return 0;
}

// The console in a browser is served on the overlay's port (its address, and with it the
// page's local storage, stays the same from start to start), so the server comes first.
Result<std::unique_ptr<overlay::OverlayServer>> console_server(Executor executor,
                                                               const PathEnvironment& environment) {
    // The same folder that `Application::setup` finds later, so both ways of starting the overlay
    // use one address file.
    auto data_dir = application_data_dir(environment);
    if (!data_dir)
        return fail(std::move(data_dir.error()));
    return open_overlay(std::move(executor), *data_dir, std::cerr);
}

int run_console(const OpenConsole& open_console, const ProgramOptions& options) {
    auto environment = PathEnvironment::current();
    // Settled before the run time, server or windows exist, so a missing folder ends the start
    // with nothing to undo.
    auto storage =
        options.browser ? browser_profile_dir(environment) : webview_data_dir(environment);
    if (!storage) {
        std::cerr << "parlox: " << storage.error() << '\n';
        return 1;
    }

    // Declared ahead of the server, windows and application that use its executor, so on an early
    // return it is destroyed after them.
    Runtime runtime;
    std::unique_ptr<overlay::OverlayServer> server;
    if (options.browser) {
        // Without this server the browser has no console to show, so a failure ends the program;
        // in the other mode `Application::setup` starts the overlay and only reports a failure.
        auto started = console_server(runtime.executor(), environment);
        if (!started) {
            std::cerr << "parlox: " << started.error() << '\n';
            return 1;
        }
        server = std::move(*started);
    }
    commands::CommandRouter router;
    // Null while there is no application to stop: during the setup and again after the loop. The
    // closing callback captures the variable by reference and so sees each change; a close in
    // those times starts no stop by itself.
    Application* running = nullptr;
    auto windows = open_console({.router = router,
                                 .executor = runtime.executor(),
                                 .storage_dir = *storage,
                                 .console_closing =
                                     [&running] {
                                         if (running)
                                             running->close_console();
                                     },
                                 .browser = options.browser,
                                 .browser_command = options.browser_command,
                                 .server = server.get()});
    if (!windows) {
        std::cerr << "parlox: " << windows.error() << '\n';
        return 1;
    }
    // The web view starts its processes and the page loads beside the rest of the setup;
    // the page's commands are served from the loop, after they are registered.
    (*windows)->open_console();
    auto browser = browser::make_system_browser();
    // Empty unless a dialog program was named. When set, this one object serves as both the file
    // picker and the save dialog in place of the windows' own.
    std::optional<ProgramDialogs> dialogs;
    if (!options.dialog_command.empty())
        dialogs.emplace(options.dialog_command);
    auto parts = system_platform(runtime.executor(), environment);
    parts.windows = windows->get();
    parts.picker = dialogs ? &*dialogs : &(*windows)->file_picker();
    parts.save_dialog =
        dialogs ? static_cast<caption_export::SaveDialog*>(&*dialogs) : &(*windows)->save_dialog();
    parts.browser = browser.get();
    // Only the ownership moves. The server object stays where it is, so the pointer given to
    // `open_console` remains good as long as the application lives.
    parts.overlay = std::move(server);
    auto application = Application::setup(std::move(parts), std::cerr);
    if (!application) {
        std::cerr << "parlox: " << application.error() << '\n';
        return 1;
    }
    running = application->get();
    (*application)->register_commands(router);

    // Blocks until the windows' loop ends; its status becomes the exit status of the program.
    auto status = (*windows)->run();
    if (status != 0)
        std::cerr << "run Parlox\n";
    // The windows outlive the application, so the pointer is cleared first: a closing callback
    // that comes late then finds null instead of a destroyed application.
    running = nullptr;
    finish(runtime, *application);
    return status;
}

} // namespace

int run_program(std::span<const std::string_view> options, const OpenConsole& open_console) {
    auto parsed = parse_options(options);
    if (!parsed) {
        std::cerr << usage;
        return 2;
    }
    switch (parsed->mode) {
    case ProgramOptions::Mode::Help:
        std::cout << usage;
        return 0;
    case ProgramOptions::Mode::Version:
        std::cout << product_name << ' ' << version << '\n';
        return 0;
    case ProgramOptions::Mode::Bridge:
        return run_bridge();
    case ProgramOptions::Mode::Console:
        break;
    }
    // The console alone reaches this point and calls `open_console`; the other modes have returned
    // without opening a window.
    return run_console(open_console, *parsed);
}

} // namespace parlox::app
