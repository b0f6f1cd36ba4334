/*
 * Carries one run of live translation from loading the configuration to the message that explains
 * its end. run() loads the configuration, builds the recognition and hands both to a microphone or
 * an application route. Each route opens its audio, gives it to SessionRunner and races the
 * session against a signal that its device or capture is gone. While the session runs, Observer
 * turns its events into changes of the shared conversation. The release flag, shared by the
 * microphone route and the Observer, separates a wanted end from a device that stopped, and keeps
 * late events from disturbing the live display.
 */
#include "parlox/studio/run.hpp"

#include "parlox/config/key_lookup.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/session/engines.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/studio/ordered_output.hpp"
#include "parlox/tts/probe.hpp"
#include "parlox/tts/registry.hpp"

namespace parlox::studio {

namespace {

constexpr std::string_view microphone_ended = "麦克风采集已结束，请检查设备。";
constexpr std::string_view application_ended = "应用收音已结束，请重新选择应用。";

// Joins the lambdas into one visitor for std::visit; an event type without a matching handler does
// not compile.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// Languages and glossary are copied as they stand, so a reversed direction must already be applied
// to the settings the observer was built with.
SessionConfig session_config(const Observer& observer, const AppConfig& config, EngineMode mode) {
    const auto& settings = observer.settings();
    SessionConfig session;
    session.source_lang = settings.source_lang;
    session.target_lang = settings.target_lang;
    session.mt_model = config.mt.engine;
    session.glossary = settings.glossary;
    session.role = observer.speaker() == Speaker::Me ? "me" : "peer";
    session.voice = settings.voice;
    session.engine_mode = mode;
    return session;
}

// The chosen voice, or the first configured engine that answers a probe with its default
// voice; falling back to another engine is told in the notice.
Task<Result<std::unique_ptr<tts::TtsSession>>>
synthesis(AppConfig config, std::shared_ptr<Observer> observer, RunServices services) {
    // A reference into the observer, which this coroutine's own shared pointer keeps alive across
    // the probe below.
    const auto& settings = observer->settings();
    // A chosen voice is neither probed nor replaced: if its session cannot be made, the run fails
    // with that error.
    if (settings.voice) {
        co_return services.voice_sessions(config, *services.keys, *settings.voice,
                                          settings.target_lang);
    }
    auto keys = services.keys;
    auto resolve_key = [config, keys](std::string_view engine_id, std::string_view account) {
        return resolve_api_key(config, engine_id, account, *keys);
    };
    auto pick = co_await tts::pick_tts_engine(config, settings.target_lang, resolve_key);
    if (!pick)
        co_return fail(std::move(pick.error()));
    if (pick->switch_notice) {
        observer->conversation()->with(
            [&](Conversation& state) { state.notice = *pick->switch_notice; });
    }
    // Uses the key that came with the pick instead of looking it up again.
    co_return tts::build_tts(pick->engine_id, config, pick->key, "", settings.target_lang);
}

// Succeeds only when the run ends by release. Any failure to open, a session error, a lost output
// or a microphone that stops by itself comes back as an error with its message.
Task<Status> microphone_run(MicRoute route, AppConfig config, Recognition recognised,
                            std::shared_ptr<Observer> observer, std::vector<OneShot<>> predecessors,
                            RunServices services) {
    auto release = observer->release_flag();
    // Let go before the run got going: nothing to say.
    if (release->load())
        co_return Status{};
    auto source = services.audio->open_microphone(route.input_id, release);
    if (!source)
        co_return fail(std::move(source.error()));

    std::optional<Playback> playback;
    // Never set while muted: there is no output to lose.
    OneShot<> output_lost;
    // Without an output the run gives captions only: no synthesis is set up and the predecessors
    // go unused. With one, the output is opened first, so a missing device fails before any engine
    // is probed.
    if (route.output_id) {
        auto sink = open_virtual_mic(*services.audio, route.output_id);
        if (!sink)
            co_return fail(std::move(sink.error()));
        // Fetched now because the sink is moved into the ordered output below.
        output_lost = (*sink)->device_lost();
        auto tts = co_await synthesis(config, observer, services);
        if (!tts)
            co_return fail(std::move(tts.error()));
        playback =
            Playback{std::move(*tts),
                     std::make_unique<OrderedOutput>(std::move(predecessors), std::move(*sink))};
    }
    auto session = session_config(*observer, config, recognised.mode);
    SessionInput input{std::move(*source), std::move(recognised.stt),
                       std::move(recognised.translator)};
    // A lost output ends the run at once, also between two sentences, when nothing is
    // being written that could fail.
    auto outcome = co_await race(
        SessionRunner::run_conversation(std::move(session), std::move(input), std::move(playback),
                                        observer, SessionHandle{}),
        output_lost.wait());
    // Must come before std::get<0>, which would throw if the loss won the race. It also puts the
    // device message ahead of a session error when both happened.
    if (output_lost.is_set()) {
        services.devices_changed->store(true);
        co_return fail(std::string(virtual_mic_unavailable));
    }
    auto& ended = std::get<0>(outcome);
    // A session error is reported even after a release, and without raising devices_changed.
    if (!ended)
        co_return ended;
    // Without a release the device stopped delivering audio by itself.
    if (!release->load()) {
        services.devices_changed->store(true);
        co_return fail(std::string(microphone_ended));
    }
    co_return Status{};
}

// Has no successful end: each return carries an error, either a fault or the notice that the
// capture is over. No playback is passed, so the peer's speech becomes captions only.
Task<Status> peer_run(PeerRoute route, AppConfig config, Recognition recognised,
                      std::shared_ptr<Observer> observer, RunServices services) {
    auto capture = services.audio->open_app(route.app_id);
    if (!capture)
        co_return fail(std::move(capture.error()));
    auto ended = capture->ended;
    auto session = session_config(*observer, config, recognised.mode);
    SessionInput input{std::move(capture->source), std::move(recognised.stt),
                       std::move(recognised.translator)};
    auto outcome =
        co_await race(SessionRunner::run_conversation(std::move(session), std::move(input),
                                                      std::nullopt, observer, SessionHandle{}),
                      ended.wait());
    // Whichever ends first decides; a capture that ends without a fault is still the end of
    // listening, which the user has to hear about.
    auto& result = outcome.index() == 0 ? std::get<0>(outcome) : std::get<1>(outcome);
    // A fault keeps its own message. If the session ends first without one, the result is still
    // application_ended.
    if (!result)
        co_return result;
    co_return fail(std::string(application_ended));
}

} // namespace

// For its delays to count in the microphone figures, microphone_run must be the number
// start_microphone_run gave; 0 leaves them on the lines only.
Observer::Observer(Settings settings, std::shared_ptr<SharedConversation> conversation,
                   StopFlag release, Speaker speaker, MillisClock clock,
                   std::uint64_t microphone_run)
    : m_settings(std::move(settings)), m_conversation(std::move(conversation)),
      m_release(std::move(release)), m_speaker(speaker), m_clock(std::move(clock)),
      m_microphone_run(microphone_run) {}

void Observer::on_event(SessionEvent event) {
    const bool mine = m_speaker == Speaker::Me;
    m_conversation->with([&](Conversation& state) {
        // Read once per event, so all handlers below work from the same answer.
        const bool released = m_release->load();
        std::visit(
            Overloaded{
                [&](SessionEvent::State& changed) {
                    if (changed.state != PipelineState::Listening)
                        return;
                    if (!mine) {
                        state.peer_status = "听译中";
                    } else if (!released) {
                        // A Listening event that arrives after the release must not show the
                        // microphone as live again.
                        state.listening = true;
                        state.requesting = false;
                    }
                },
                [&](SessionEvent::Level& level) {
                    if (mine && !released)
                        state.level = level.rms;
                },
                [&](SessionEvent::Caption& caption) {
                    on_caption(state, std::move(caption), released);
                },
                [&](SessionEvent::Notice& notice) { state.notice = std::move(notice.message); },
                [&](SessionEvent::Delay& delay) {
                    // The delay belongs to the last final caption. Its line may be gone by now,
                    // dropped by add_line when the list was full.
                    auto* line =
                        m_awaiting_latency ? state.find_line(*m_awaiting_latency) : nullptr;
                    // The first delay of a line stands; later ones change neither the line nor the
                    // figures.
                    if (!line || line->latency)
                        return;
                    line->latency = delay;
                    // The line shows its delay in any case, while the figures take it only if
                    // their run is still this one. A delay from run 3 that arrives during run 4
                    // appears on its line but not in run 4's median.
                    if (m_microphone_run != 0)
                        state.microphone_delays.add(m_microphone_run, delay);
                },
                // The sentence is over; a speech that never started has no delay to show.
                [&](SessionEvent::Latency&) { m_awaiting_latency.reset(); },
            },
            event.value);
    });
}

// Partial texts replace the speaker's draft; a final one becomes a line, even after the release,
// so the last sentence is kept.
void Observer::on_caption(Conversation& state, SessionEvent::Caption caption, bool released) {
    auto& draft = m_speaker == Speaker::Me ? state.draft : state.peer_draft;
    if (!caption.is_final) {
        if (!released)
            draft = std::move(caption.source_text);
        return;
    }
    // After a release the draft may already belong to the next press, so it is left alone.
    if (!released)
        draft.clear();
    CaptionLine line;
    line.created = m_clock();
    line.source = std::move(caption.source_text);
    line.target = std::move(caption.translated_text);
    line.source_language = m_settings.source_lang;
    line.target_language = m_settings.target_lang;
    line.speaker = m_speaker;
    line.state = std::string(captioned);
    // Later delays go to this line. If voice-5 arrives before voice-4 got its delay, voice-4 stays
    // without one.
    m_awaiting_latency = state.add_line(LineKind::Voice, std::move(line));
}

// Reads the configuration file anew for each run, so an edit takes effect at the next start.
Task<Status> run(Route route, std::filesystem::path config_path, std::shared_ptr<Observer> observer,
                 std::vector<OneShot<>> predecessors, RunServices services) {
    auto config = AppConfig::load(config_path);
    if (!config)
        co_return fail(std::move(config.error()));
    // Built before either route opens audio, so a recognition that cannot be set up fails without
    // touching a device.
    auto recognised = recognition(*config, observer->settings(), *services.keys);
    if (!recognised)
        co_return fail(std::move(recognised.error()));
    if (auto* microphone = std::get_if<MicRoute>(&route)) {
        co_return co_await microphone_run(std::move(*microphone), std::move(*config),
                                          std::move(*recognised), std::move(observer),
                                          std::move(predecessors), std::move(services));
    }
    // Whatever is not a MicRoute must be a PeerRoute here, or std::get throws. Predecessors play
    // no part on this route.
    co_return co_await peer_run(std::get<PeerRoute>(std::move(route)), std::move(*config),
                                std::move(*recognised), std::move(observer), std::move(services));
}

} // namespace parlox::studio
