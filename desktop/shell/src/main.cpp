// parlox: the desktop console. Without arguments it opens the console window; with --bridge
// it serves the page's commands on standard input and output, one JSON request and one
// answer a line, without any window.

#include "parlox/app/application.hpp"
#include "parlox/app/folders.hpp"
#include "parlox/app/headless.hpp"
#include "parlox/app/identity.hpp"
#include "parlox/app/line_bridge.hpp"
#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"
#include "system_browser.hpp"

#include <chrono>
#include <iostream>
#include <string_view>

namespace {

using namespace parlox;
using namespace std::chrono_literals;

constexpr std::string_view usage = R"(Usage: parlox [--bridge]

Opens the Parlox console (帕洛). Needs a graphical display.

  --bridge    serve the console's commands on standard input and output instead, one JSON
              request a line ({"id": 1, "command": "...", "args": {...}}), one answer a
              line; no window is opened and no display is needed. The end of the input
              ends the program as closing the console would.
  --version   print the version
  --help      print this text
)";

// How long the runs get to stop by themselves after the console closed.
constexpr auto stop_limit = 2s;

app::Platform platform(Runtime& runtime) {
    app::Platform parts;
    parts.executor = runtime.executor();
    parts.audio = make_audio_system();
    parts.keys = std::make_shared<LocalKeyProvider>();
    parts.key = hotkey::make_global_key();
    return parts;
}

// Stops the runs, lets them end by themselves within the limit, then stops the run time
// before the application goes, so no device thread or stream is torn down by exit.
void finish(Runtime& runtime, std::unique_ptr<app::Application>& application) {
    application->close_console();
    application->join_stop(stop_limit);
    runtime.shutdown();
    application.reset();
}

int run_bridge() {
    Runtime runtime;
    app::NoWindows windows;
    app::NoFilePicker picker;
    SystemBrowser browser;
    auto parts = platform(runtime);
    parts.windows = &windows;
    parts.picker = &picker;
    parts.browser = &browser;
    auto application = app::Application::setup(std::move(parts), std::cerr);
    if (!application) {
        std::cerr << "parlox: " << application.error() << '\n';
        return 1;
    }
    commands::CommandRouter router;
    (*application)->register_commands(router);
    app::serve_lines(router, runtime.executor(), *app::standard_streams());
    finish(runtime, *application);
    return 0;
}

int run_console() {
    shell::MainContextOwner main_context;
    if (!shell::init_gtk()) {
        std::cerr << "parlox: cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set or "
                     "not reachable).\nRun it in a graphical session, or use `parlox --bridge` "
                     "to drive it without a window.\n";
        return 1;
    }
    auto environment = PathEnvironment::current();
    auto storage = app::webview_data_dir(environment);
    if (!storage) {
        std::cerr << "parlox: " << storage.error() << '\n';
        return 1;
    }

    Runtime runtime;
    commands::CommandRouter router;
    app::Application* running = nullptr;
    shell::Shell shell(router, runtime.executor(), {*storage, [&running] {
                                                        if (running)
                                                            running->close_console();
                                                    }});
    // WebKit starts its processes and the page loads beside the rest of the setup; the
    // page's commands are served from the loop, after they are registered.
    shell.open_console();
    SystemBrowser browser;
    auto parts = platform(runtime);
    parts.environment = environment;
    parts.windows = &shell;
    parts.picker = &shell.file_picker();
    parts.save_dialog = &shell.save_dialog();
    parts.browser = &browser;
    auto application = app::Application::setup(std::move(parts), std::cerr);
    if (!application) {
        std::cerr << "parlox: " << application.error() << '\n';
        return 1;
    }
    running = application->get();
    (*application)->register_commands(router);

    auto status = shell.run();
    if (status != 0)
        std::cerr << "run Parlox\n";
    running = nullptr;
    finish(runtime, *application);
    shell::MainContextOwner::drain();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::string_view option = argc > 1 ? argv[1] : "";
    if (argc > 2 ||
        (!option.empty() && option != "--bridge" && option != "--help" && option != "--version")) {
        std::cerr << usage;
        return 2;
    }
    if (option == "--help") {
        std::cout << usage;
        return 0;
    }
    if (option == "--version") {
        std::cout << app::product_name << ' ' << app::version << '\n';
        return 0;
    }
    if (option == "--bridge")
        return run_bridge();
    return run_console();
}
