#include "parlox/app/program.hpp"

#include "parlox/app/application.hpp"
#include "parlox/app/folders.hpp"
#include "parlox/app/headless.hpp"
#include "parlox/app/identity.hpp"
#include "parlox/app/line_bridge.hpp"

#include <chrono>
#include <iostream>

namespace parlox::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view usage = R"(Usage: parlox [--bridge]

Opens the Parlox console (帕洛). Needs a graphical display.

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
    application->close_console();
    application->join_stop(stop_limit);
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
    serve_lines(router, runtime.executor(), *standard_streams());
    finish(runtime, *application);
    return 0;
}

int run_console(const OpenConsole& open_console) {
    auto environment = PathEnvironment::current();
    auto storage = webview_data_dir(environment);
    if (!storage) {
        std::cerr << "parlox: " << storage.error() << '\n';
        return 1;
    }

    Runtime runtime;
    commands::CommandRouter router;
    Application* running = nullptr;
    auto windows = open_console({router, runtime.executor(), *storage, [&running] {
                                     if (running)
                                         running->close_console();
                                 }});
    if (!windows) {
        std::cerr << "parlox: " << windows.error() << '\n';
        return 1;
    }
    // The web view starts its processes and the page loads beside the rest of the setup;
    // the page's commands are served from the loop, after they are registered.
    (*windows)->open_console();
    auto browser = browser::make_system_browser();
    auto parts = system_platform(runtime.executor(), environment);
    parts.windows = windows->get();
    parts.picker = &(*windows)->file_picker();
    parts.save_dialog = &(*windows)->save_dialog();
    parts.browser = browser.get();
    auto application = Application::setup(std::move(parts), std::cerr);
    if (!application) {
        std::cerr << "parlox: " << application.error() << '\n';
        return 1;
    }
    running = application->get();
    (*application)->register_commands(router);

    auto status = (*windows)->run();
    if (status != 0)
        std::cerr << "run Parlox\n";
    running = nullptr;
    finish(runtime, *application);
    return status;
}

} // namespace

int run_program(std::span<const std::string_view> options, const OpenConsole& open_console) {
    std::string_view option = options.empty() ? "" : options.front();
    if (options.size() > 1 ||
        (!option.empty() && option != "--bridge" && option != "--help" && option != "--version")) {
        std::cerr << usage;
        return 2;
    }
    if (option == "--help") {
        std::cout << usage;
        return 0;
    }
    if (option == "--version") {
        std::cout << product_name << ' ' << version << '\n';
        return 0;
    }
    if (option == "--bridge")
        return run_bridge();
    return run_console(open_console);
}

} // namespace parlox::app
