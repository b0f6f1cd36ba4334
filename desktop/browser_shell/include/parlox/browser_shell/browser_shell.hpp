#pragma once

#include "parlox/app/program.hpp"
#include "parlox/browser_shell/app_windows.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/result.hpp"
#include "parlox/voice/file_picker.hpp"

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace parlox::browser_shell {

// The main thread's loop while the console is open.
//
// Threading: run() on the main thread, once; quit() from any thread, also before run(),
// which then returns at once.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void run() = 0;
    virtual void quit() = 0;
};

// A loop that only waits, for a program whose dialogs need no loop on the main thread.
std::unique_ptr<MainLoop> waiting_loop();

struct ShellOptions {
    // Called once when the console closes, before its windows are told to close.
    std::function<void()> console_closing;
    std::unique_ptr<AppWindows> windows;
    // The dialogs; without them, each says there is no window to show it in.
    std::unique_ptr<voice::FilePicker> picker;
    std::unique_ptr<caption_export::SaveDialog> save_dialog;
    // waiting_loop() when none is given.
    std::unique_ptr<MainLoop> loop;
    // Hears the console's address when no window could be opened for it.
    std::ostream* out = &std::cout;
    // How long the console's page may be gone before its window counts as closed, so that
    // reloading the page does not close the console.
    Duration grace = std::chrono::seconds(3);
};

// The console in a browser's windows. The page and one WebSocket for each window are
// served on the overlay's port behind a token that is new at every start (see
// console_site.hpp); each window's address carries its label. Requests on the sockets
// are the bridges' protocol, answered as their commands finish; they wait until run(),
// when the commands are registered.
//
// The console closes when its page's last socket closed and none came back within the
// grace period, on close_console(), and on SIGINT or SIGTERM while it runs: then the
// captions window's socket, `console_closing`, and the console's socket, each told with
// console_closed_code, so their pages close their windows; run() returns.
//
// The captions window is the browser's window of its own size; whether it stays on top
// and comes up without the focus is the browser's to decide. While its page is connected,
// or was asked for a moment ago, open_captions() opens no second one.
//
// Threading: made, run and destroyed on the main thread; open_captions() from tasks;
// close_console() from any thread. Destroy it after the run time has shut down.
class BrowserShell final : public app::ConsoleWindows {
public:
    // Serves the console on `server`'s port. The router must outlive the shell.
    static Result<std::unique_ptr<BrowserShell>> make(const commands::CommandRouter& router,
                                                      Executor executor,
                                                      overlay::OverlayServer& server,
                                                      ShellOptions options);
    ~BrowserShell() override;
    BrowserShell(const BrowserShell&) = delete;
    BrowserShell& operator=(const BrowserShell&) = delete;

    // Asks for the console's window; when that fails, the address goes to `out`.
    void open_console() override;
    // Serves the commands until the console closes; 0.
    int run() override;
    Task<Status> open_captions() override;
    voice::FilePicker& file_picker() override;
    caption_export::SaveDialog& save_dialog() override;

    void close_console();

    // The address of a window's page, by its label.
    std::string url(std::string_view label) const;

    struct State;

private:
    explicit BrowserShell(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace parlox::browser_shell
