#pragma once

#include "parlox/audio/audio_system.hpp"
#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/settings.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/session/events.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/tts/tts_session.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlox::studio {

// What a microphone run captures: the input, and the output its speech goes to (none while
// muted: the run then only captions).
struct MicRoute {
    std::string input_id;
    std::optional<std::string> output_id;
};

// The application whose sound a peer run captions in the reverse direction.
struct PeerRoute {
    std::string app_id;
};

using Route = std::variant<MicRoute, PeerRoute>;

// Builds the synthesis session of a chosen MiniMax voice (the id without "minimax:") for a
// language, with the key from the configuration or the vault.
using VoiceSessionBuilder = std::function<Result<std::unique_ptr<tts::TtsSession>>(
    const AppConfig& config, KeyProvider& keys, std::string_view voice, std::string language)>;

// Relays one run's events into the studio's Conversation. Once the microphone run is
// released it leaves the draft, the level and the listening state alone but still adds its
// final lines. A microphone run's number (from Conversation::start_microphone_run) files
// its delays under that run; a run without one (the peer's) files none.
//
// Threading: on_event may come from any thread; each event takes the Conversation's lock.
class Observer final : public SessionObserver {
public:
    Observer(Settings settings, std::shared_ptr<SharedConversation> conversation, StopFlag release,
             Speaker speaker, MillisClock clock, std::uint64_t microphone_run = 0);

    void on_event(SessionEvent event) override;

    const Settings& settings() const { return m_settings; }
    Speaker speaker() const { return m_speaker; }
    std::uint64_t microphone_run() const { return m_microphone_run; }
    const StopFlag& release_flag() const { return m_release; }
    const std::shared_ptr<SharedConversation>& conversation() const { return m_conversation; }

private:
    void on_caption(Conversation& state, SessionEvent::Caption caption, bool released);

    Settings m_settings;
    std::shared_ptr<SharedConversation> m_conversation;
    StopFlag m_release;
    Speaker m_speaker;
    MillisClock m_clock;
    std::uint64_t m_microphone_run;
    // This run's newest line still waiting for its delay. The runner finishes one sentence
    // (caption, speech, latency) before it starts the next.
    std::optional<std::string> m_awaiting_latency;
};

// What a run uses of the studio; shared, so a run may outlive the controller.
struct RunServices {
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<KeyProvider> keys;
    VoiceSessionBuilder voice_sessions;
    // Set by a run that ended because a device went away: the studio's list is out of date.
    std::shared_ptr<std::atomic<bool>> devices_changed = std::make_shared<std::atomic<bool>>();
};

// One live session: builds the engines from the configuration file, opens the devices of the
// route and runs the session until it ends. Ends with nothing when a released microphone
// run has said everything, else with the text that ended it (a peer run always has one).
// Speech waits until every run in `predecessors` has ended.
Task<Status> run(Route route, std::filesystem::path config_path, std::shared_ptr<Observer> observer,
                 std::vector<OneShot<>> predecessors, RunServices services);

} // namespace parlox::studio
