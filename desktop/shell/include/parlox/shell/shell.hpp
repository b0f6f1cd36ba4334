#pragma once

#include "parlox/app/program.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/voice/file_picker.hpp"

#include <filesystem>
#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace parlox::shell {

// Opens the GTK connection to the display; false when there is none. Main thread, once,
// before a Shell is made.
bool init_gtk();

// The program's windows: the console ("main") and, on request, the floating captions window
// ("captions"), each a web view showing the embedded page, with storage that persists.
//
// Threading: make, run and destroy on the main thread, which must hold the main context
// (MainContextOwner); open_captions() is called from tasks. The router must outlive the
// Shell.
class Shell final : public app::ConsoleWindows {
public:
    struct Options {
        // The web view's storage: local storage, caches.
        std::filesystem::path storage_dir;
        // Called on the console's close request, before the console closes.
        std::function<void()> console_closing;
    };

    Shell(const commands::CommandRouter& router, Executor executor, Options options);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Opens the console and runs the GTK application until no window is left; its exit
    // status. SIGINT and SIGTERM close the console (close_console()).
    int run() override;

    // Opens the console without running the application loop: before run(), so the page
    // loads while the program sets up the rest (its commands wait in the loop until then),
    // or in tests, which turn the loop themselves.
    void open_console() override;

    // Closes the console as its close button would: `console_closing`, then the window.
    // Nothing when it is closed already.
    void close_console();

    Task<Status> open_captions() override;

    // The recording dialog, over the console.
    voice::FilePicker& file_picker() override;
    // The caption file's save dialog, over the console.
    caption_export::SaveDialog& save_dialog() override;

    // The console's web view while the console is open, else null.
    WebKitWebView* console_view() const;

private:
    struct Windows;
    std::shared_ptr<Windows> m_windows;
    std::unique_ptr<voice::FilePicker> m_picker;
    std::unique_ptr<caption_export::SaveDialog> m_save_dialog;
};

} // namespace parlox::shell
