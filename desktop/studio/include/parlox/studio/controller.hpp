#pragma once

#include "parlox/audio/audio_system.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/paths.hpp"
#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/studio/key_slots.hpp"
#include "parlox/studio/preferences.hpp"
#include "parlox/studio/run.hpp"
#include "parlox/studio/subtitle_studio.hpp"
#include "parlox/voice/minimax.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::studio {

// What the studio is given from outside; tests put scripted ones in.
struct StudioServices {
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<KeyProvider> keys;
    // Stamps the lines' `created`.
    MillisClock clock = system_millis;
    // The synthesis of a chosen MiniMax voice.
    VoiceSessionBuilder voice_sessions = voice::speech_session;
    // Where config.json is looked for.
    PathEnvironment environment = PathEnvironment::current();
    // Where runs and other tasks run.
    Executor executor;
};

// The one object behind the console page: the user's preferences, the devices and choices,
// the live Conversation and the tasks that do the work (the microphone run, runs released
// and still speaking, the peer run, the test tone, typed translations). A command changes
// state and starts tasks; nothing long runs inside it.
//
// Threading: execute() may be called from any number of tasks at once; the commands run one
// at a time in arrival order behind one asynchronous mutex. Tasks share with the controller
// only shared-owned state, so destroying it (which requests cancellation of every task
// without waiting) is safe while they end. Destroy it only once no execute() is pending.
class StudioController {
public:
    // Loads the preferences of the application data folder (a failure shows in the notice
    // and the defaults are used), finds config.json and lists the devices.
    StudioController(std::filesystem::path app_dir, StudioServices services);
    ~StudioController();

    StudioController(const StudioController&) = delete;
    StudioController& operator=(const StudioController&) = delete;

    // One command of the page: an object whose `action` names it. Answers a snapshot, a list
    // or a record, or the text of why it failed.
    //
    // Every snapshot carries its `revision`, which changes whenever anything it shows does.
    // A "snapshot" whose `revision` member names the current one is answered
    // {"revision": <it>, "unchanged": true} instead: the page asks five times a second and
    // mostly nothing has moved. When it names an earlier one since which the lines have not
    // moved, the snapshot comes without `lines` and with `sameLines` true.
    Task<Result<nlohmann::json>> execute(nlohmann::json command);

    // The live state, for those who follow it outside the page.
    const std::shared_ptr<SharedConversation>& conversation() const { return m_conversation; }

    // The actions execute() knows, sorted.
    static std::vector<std::string> action_names();

private:
    enum class Slot { Microphone, Peer };
    enum class Port { Input, Output };

    // The table of actions, by name.
    struct Action;
    using Actions = std::map<std::string_view, Action, std::less<>>;
    static const Actions& actions();

    Task<Result<nlohmann::json>> dispatch(const nlohmann::json& command);
    nlohmann::json snapshot(const nlohmann::json& command);

    Result<nlohmann::json> language_options() const;
    Result<nlohmann::json> list_apps();
    // The configuration file and the vault accounts of its engines.
    struct ConfiguredKeys {
        AppConfig config;
        std::vector<KeySlot> slots;
    };
    Result<ConfiguredKeys> configured_keys() const;
    Result<nlohmann::json> config_info();
    Status save_key(const std::string& engine_id, const std::string& key);
    Task<Status> set_preferences(const nlohmann::json& record);
    Task<Status> choose_device(Port port, std::string id);
    Task<Status> listen();
    Status push_down();
    Task<Status> set_muted(bool target);
    Status test_output();
    Task<void> stop_all();
    Status translate_text(const std::string& text);
    Status refresh();

    Status start_mic();
    void start(Route route);
    void release_mic();
    Task<void> stop(Slot slot);
    static bool active(const TaskHandle<>& handle) { return handle.valid() && !handle.finished(); }
    bool available(const std::string& id, Port port) const;
    bool hold_mode() const { return m_preferences.talk_mode == TalkMode::Hold; }

    Studio m_subtitles;
    std::filesystem::path m_config_path;
    std::filesystem::path m_preferences_path;
    Preferences m_preferences;
    std::vector<TaskHandle<>> m_draining;
    std::vector<OneShot<>> m_output_turns;
    std::vector<TaskHandle<>> m_typed_tasks;
    std::vector<AudioDevice> m_devices;
    std::string m_input_id;
    std::string m_output_id;
    std::string m_peer_app_id;
    std::shared_ptr<SharedConversation> m_conversation = std::make_shared<SharedConversation>();
    struct Shown;
    std::unique_ptr<Shown> m_shown;
    StopFlag m_release_flag; // set while a microphone run is active
    TaskHandle<> m_mic_run;
    TaskHandle<> m_peer_run;
    TaskHandle<> m_test_tone;
    bool m_muted = true;
    bool m_manually_muted = false;
    // Set by runs that ended because a device went away.
    std::shared_ptr<std::atomic<bool>> m_devices_changed = std::make_shared<std::atomic<bool>>();

    StudioServices m_services;
    AsyncMutex m_mutex;
};

} // namespace parlox::studio
