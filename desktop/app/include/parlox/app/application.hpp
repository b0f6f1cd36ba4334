#pragma once

#include "parlox/account/account_client.hpp"
#include "parlox/app/window_host.hpp"
#include "parlox/audio/audio_system.hpp"
#include "parlox/browser/browser_opener.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/paths.hpp"
#include "parlox/hotkey/global_key.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/studio/controller.hpp"
#include "parlox/studio/push_to_talk.hpp"
#include "parlox/voice/file_picker.hpp"
#include "parlox/voice/workflow.hpp"

#include <filesystem>
#include <memory>
#include <ostream>

namespace parlox::app {

// The platform's pieces the application is built from. The pickers, browser and window
// host must outlive the application; without a save dialog, caption export says it is not
// available.
struct Platform {
    Executor executor;
    PathEnvironment environment = PathEnvironment::current();
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<KeyProvider> keys;
    std::unique_ptr<hotkey::GlobalKey> key;
    voice::FilePicker* picker = nullptr;
    caption_export::SaveDialog* save_dialog = nullptr;
    browser::BrowserOpener* browser = nullptr;
    WindowHost* windows = nullptr;
    account::AccountClientOptions account;
    // The overlay's server when it was started before the application (the console in a
    // browser is served on its port); else setup starts it.
    std::unique_ptr<overlay::OverlayServer> overlay;
};

// What lives from start-up to exit behind the page's commands: the studio, push-to-talk,
// the voice workflow, the account client and the captions overlay for OBS.
//
// Threading: made, asked to close and destroyed on a plain thread (the main thread), never
// on a run time thread; the commands run as tasks. Destroy it after the run time has shut
// down, so no command task is left that reaches into it.
class Application {
public:
    // The start-up steps: the application data folder, the configuration file's place
    // (kept for the voice workflow), the account client, the retired "product.json" and
    // temporary files left by a killed writer removed (a failure is reported on `errors`),
    // the studio and push-to-talk. Fails only when no data folder can be found.
    static Result<std::unique_ptr<Application>> setup(Platform platform, std::ostream& errors);
    ~Application();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Fills the router with the page's commands; the router must not outlive this.
    void register_commands(commands::CommandRouter& router);

    // The console is closing: every run and the test tone are stopped by a task of their own.
    void close_console();

    // Waits at most `limit` for that stop to end, so the runs close their devices and
    // streams themselves before the run time shuts down.
    void join_stop(Duration limit);

    const std::filesystem::path& data_dir() const { return m_data_dir; }

private:
    Application(Platform platform, std::filesystem::path data_dir);

    Platform m_platform;
    std::filesystem::path m_data_dir;
    std::unique_ptr<account::AccountClient> m_account;
    std::unique_ptr<voice::VoiceWorkflow> m_voices;
    std::unique_ptr<studio::StudioController> m_studio;
    std::unique_ptr<studio::PushToTalk> m_push_to_talk;
    std::unique_ptr<overlay::OverlayServer> m_overlay;
    TaskHandle<> m_stop;
};

} // namespace parlox::app
