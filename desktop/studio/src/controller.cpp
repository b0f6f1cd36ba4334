/*
 * Turns the page's JSON commands into changes of audio runs, preferences, devices and keys, and
 * answers with a snapshot of the result. A command enters execute(), which holds one lock until
 * the answer is ready, and goes through a table to a handler that works on the controller's
 * members. Runs, the test tone and typed translations carry on as tasks after the command has
 * returned and report through the shared Conversation, which snapshot() merges with those members.
 * A microphone run is either released, so it may finish its speech while a newer one starts, or
 * stopped, which aborts it and waits.
 */
#include "parlox/studio/controller.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/config/key_lookup.hpp"
#include "parlox/domain/languages.hpp"
#include "parlox/mt/registry.hpp"
#include "parlox/studio/test_tone.hpp"
#include "parlox/studio/typed_text.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/number.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace parlox::studio {

namespace {

constexpr std::string_view unsupported = "当前状态不支持此操作。";

bool finished(const TaskHandle<>& handle) {
    return handle.finished();
}

// Takes a task out of its slot, cancels it and waits until it has ended, however it ends.
Task<void> cancel(TaskHandle<> handle) {
    handle.abort();
    // Without this wait a caller could start the next run while the old one still holds its
    // devices and writes to the Conversation.
    co_await handle.join();
}

// What a run's task does once the run is over, however it ends (cancelled included): it
// runs inside the task, before the task's handle reports it finished, so a command that
// waited for the run never finds this still to come.
class RunEnd {
public:
    RunEnd(std::shared_ptr<Observer> observer, std::optional<OneShot<>> turn)
        : m_observer(std::move(observer)), m_turn(std::move(turn)) {}
    // The destructor publishes the end of the run, so a copy would publish it twice.
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() {
        // Lets later runs that wait for this one begin to speak. A muted run and a peer run have
        // no turn.
        if (m_turn)
            m_turn->set();
        m_observer->conversation()->with([this](Conversation& state) {
            if (!outcome)
                state.notice = outcome.error();
            if (m_observer->speaker() == Speaker::Peer) {
                state.clear_peer();
                return;
            }
            // A released run no longer owns the draft, the level and the listening state:
            // release_mic() has cleared them and a newer press may be using them. Its run number
            // is still closed below.
            if (!m_observer->release_flag()->load())
                state.clear_microphone();
            state.end_microphone_run(m_observer->microphone_run());
        });
    }

    // Stays a success when the run is cancelled, because the assignment in supervise() is then
    // never reached; a run the user stopped therefore leaves no notice.
    Status outcome;

private:
    std::shared_ptr<Observer> m_observer;
    std::optional<OneShot<>> m_turn;
};

Task<void> supervise(Route route, std::filesystem::path config_path,
                     std::shared_ptr<Observer> observer, std::vector<OneShot<>> predecessors,
                     std::optional<OneShot<>> turn, RunServices services) {
    // Lives in the coroutine's frame, so its destructor runs on a normal end and on cancellation
    // alike. It takes its own copy of `observer` before the next statement moves the original into
    // run().
    RunEnd end(observer, std::move(turn));
    end.outcome = co_await run(std::move(route), std::move(config_path), std::move(observer),
                               std::move(predecessors), std::move(services));
}

// The capture end of a virtual cable is left out, since it carries what is played into the cable,
// the run's own speech included.
bool eligible_input(const AudioDevice& device) {
    return device.kind == AudioDeviceKind::Capture && !device.is_virtual_cable;
}

// Speech goes into the playback end of a virtual cable, from whose capture end another application
// can pick it up; ordinary loudspeakers are not offered.
bool eligible_output(const AudioDevice& device) {
    return device.kind == AudioDeviceKind::Render && device.is_virtual_cable;
}

// The revision a "snapshot" says the asker shows, if it names one.
std::optional<std::uint64_t> asked_revision(const nlohmann::json& command) {
    if (text_member(command, "action") != "snapshot")
        return std::nullopt;
    auto revision = command.find("revision");
    if (revision == command.end() || !revision->is_number_unsigned())
        return std::nullopt;
    return revision->get<std::uint64_t>();
}

} // namespace

// What the last snapshot showed: its members but the Conversation's lines, those lines, the
// revision that names this state and the one since which the lines are as they are.
struct StudioController::Shown {
    // Starts at 0 and becomes 1 with the first snapshot, as `members` is null until then and
    // differs from any answer.
    std::uint64_t revision = 0;
    std::uint64_t lines_revision = 0;
    nlohmann::json members;
    std::vector<CaptionLine> lines;
};

// The config path is read from `services` before that is moved into m_services, so m_services must
// stay declared after m_config_path. Neither failure stops construction: unreadable preferences
// leave the defaults in place, and a failed device listing leaves the list empty. When both fail,
// the notice shows the device error.
StudioController::StudioController(std::filesystem::path app_dir, StudioServices services)
    : m_config_path(config_path(app_dir, services.environment)),
      m_preferences_path(app_dir / "preferences.json"), m_shown(std::make_unique<Shown>()),
      m_services(std::move(services)) {
    std::string notice;
    if (auto loaded = load_preferences(m_preferences_path))
        m_preferences = std::move(*loaded);
    else
        notice = load_failure_notice(m_preferences_path, loaded.error());
    if (auto refreshed = refresh(); !refreshed)
        notice = refreshed.error();
    m_conversation->with([&](Conversation& state) {
        state.notice = std::move(notice);
        state.talk_mode = m_preferences.talk_mode;
    });
}

StudioController::~StudioController() = default;

// Takes `command` by value so that it lives in this coroutine's frame; the handlers keep
// references to it across their awaits. The lock is held through those awaits as well, so the next
// command waits until a stop has really ended its run.
Task<Result<nlohmann::json>> StudioController::execute(nlohmann::json command) {
    auto lock = co_await m_mutex.lock();
    std::erase_if(m_draining, finished);
    std::erase_if(m_typed_tasks, finished);
    // A run that lost its device leaves the list out of date; the page shows the device as
    // gone once the list no longer has it. A failed listing keeps the old list.
    if (m_devices_changed->exchange(false))
        (void)refresh();
    co_return co_await dispatch(command);
}

// An action either answers a list or record of its own, or changes the studio and is
// answered with the snapshot.
struct StudioController::Action {
    // An entry sets one of the two and leaves the other empty; dispatch() tests `answer` first and
    // otherwise calls `change` unchecked, so an entry with neither would throw.
    std::function<Result<nlohmann::json>(StudioController&, const nlohmann::json&)> answer;
    std::function<Task<Status>(StudioController&, const nlohmann::json&)> change;
};

const StudioController::Actions& StudioController::actions() {
    using nlohmann::json;
    using S = StudioController;
    // One table serves every controller, which is why the handlers capture nothing and get the
    // studio as a parameter.
    static const Actions table = {
        {"snapshot", {.change = [](S&, const json&) -> Task<Status> {
             co_return Status{};
         }}},
        {"list_apps",
         {.answer =
              [](S& studio, const json&) {
                  return studio.list_apps();
              }}},
        {"language_options",
         {.answer =
              [](S& studio, const json&) {
                  return studio.language_options();
              }}},
        {"native_voices", {.answer = [](S&, const json&) -> Result<json> {
             return json::array();
         }}},
        {"speech_config",
         {.answer =
              [](S& studio, const json&) {
                  return studio.config_info();
              }}},
        {"speech_key", {.change = [](S& studio, const json& command) -> Task<Status> {
             co_return studio.save_key(text_member(command, "id"), text_member(command, "key"));
         }}},
        {"preferences", {.change = [](S& studio, const json& command) -> Task<Status> {
             const auto* member = find_member(command, "preferences");
             json record = member ? *member : json();
             co_return co_await studio.set_preferences(record);
         }}},
        {"listen", {.change = [](S& studio, const json&) -> Task<Status> {
             co_return co_await studio.listen();
         }}},
        {"ptt_down", {.change = [](S& studio, const json&) -> Task<Status> {
             co_return studio.push_down();
         }}},
        {"ptt_up", {.change = [](S& studio, const json&) -> Task<Status> {
             // Ignored in continuous mode, so a release that arrives late cannot end a run that
             // was started with "listen".
             if (studio.hold_mode())
                 studio.release_mic();
             co_return Status{};
         }}},
        {"peer", {.change = [](S& studio, const json& command) -> Task<Status> {
             // The old peer run has ended before a new one starts; an empty id just stops it.
             co_await studio.stop(Slot::Peer);
             if (auto id = text_member(command, "id"); !id.empty())
                 studio.start(PeerRoute{std::move(id)});
             co_return Status{};
         }}},
        {"input", {.change = [](S& studio, const json& command) -> Task<Status> {
             co_return co_await studio.choose_device(Port::Input, text_member(command, "id"));
         }}},
        {"output", {.change = [](S& studio, const json& command) -> Task<Status> {
             co_return co_await studio.choose_device(Port::Output, text_member(command, "id"));
         }}},
        {"mute", {.change = [](S& studio, const json&) -> Task<Status> {
             // Muting to end the test tone is not the user's wish to stay muted.
             studio.m_manually_muted = !active(studio.m_test_tone);
             // The flag above has to be worked out before this call, which cancels the tone and
             // would make it look inactive.
             co_return co_await studio.set_muted(true);
         }}},
        {"unmute", {.change = [](S& studio, const json&) -> Task<Status> {
             if (!studio.available(studio.m_output_id, Port::Output))
                 co_return fail("请选择虚拟声卡的播放端。");
             // Cleared before set_muted(), because start_mic() copies this flag into m_muted and
             // would otherwise restart the run muted.
             studio.m_manually_muted = false;
             co_return co_await studio.set_muted(false);
         }}},
        {"test_output", {.change = [](S& studio, const json&) -> Task<Status> {
             co_return studio.test_output();
         }}},
        {"stop", {.change = [](S& studio, const json&) -> Task<Status> {
             co_await studio.stop_all();
             co_return Status{};
         }}},
        {"submit", {.change = [](S& studio, const json& command) -> Task<Status> {
             co_return studio.translate_text(text_member(command, "text"));
         }}},
        {"refresh", {.change = [](S& studio, const json&) -> Task<Status> {
             co_return studio.refresh();
         }}},
        {"dismiss", {.change = [](S& studio, const json&) -> Task<Status> {
             studio.m_conversation->with([](Conversation& state) { state.notice.clear(); });
             co_return Status{};
         }}},
    };
    return table;
}

std::vector<std::string> StudioController::action_names() {
    std::vector<std::string> names;
    for (const auto& [name, action] : actions())
        names.emplace_back(name);
    return names;
}

// A failed change is answered with its error alone, without a snapshot. An unknown or missing
// action gets the same text as one the state does not allow.
Task<Result<nlohmann::json>> StudioController::dispatch(const nlohmann::json& command) {
    auto found = actions().find(text_member(command, "action"));
    if (found == actions().end())
        co_return fail(std::string(unsupported));
    const auto& action = found->second;
    if (action.answer)
        co_return action.answer(*this, command);
    if (auto done = co_await action.change(*this, command); !done)
        co_return fail(std::move(done.error()));
    co_return snapshot(command);
}

nlohmann::json StudioController::snapshot(const nlohmann::json& command) {
    // The base supplies the members and an empty "lines" array. Its `accepted` depends on the
    // action and is overwritten below; left as it is, it would make equal states compare as
    // different.
    auto answer = m_subtitles.execute(command);

    auto inputs = nlohmann::json::array();
    auto outputs = nlohmann::json::array();
    for (const auto& device : m_devices) {
        if (eligible_input(device))
            inputs.push_back(device);
        else if (eligible_output(device))
            outputs.push_back(device);
    }

    // Comparing the lines with those shown last is cheap next to building and sending them
    // again; they are copied only when they moved.
    bool lines_moved = false;
    // Holds copies of the small members so that the Conversation's lock is released before the
    // rest of the answer is built. Its `lines` stay empty; the real ones go to m_shown.
    Conversation live;
    m_conversation->read([&](const Conversation& state) {
        if (!std::ranges::equal(state.lines, m_shown->lines)) {
            m_shown->lines.assign(state.lines.begin(), state.lines.end());
            lines_moved = true;
        }
        live.draft = state.draft;
        live.peer_draft = state.peer_draft;
        live.notice = state.notice;
        live.peer_status = state.peer_status;
        live.level = state.level;
        live.listening = state.listening;
        live.requesting = state.requesting;
        // Small, and it changes once a sentence: turned into JSON here rather than copied.
        answer["runDelay"] = state.microphone_delays;
    });

    answer["inputs"] = std::move(inputs);
    answer["outputs"] = std::move(outputs);
    answer["inputId"] = m_input_id;
    answer["outputId"] = m_output_id;
    answer["level"] = json_number(live.level);
    answer["listening"] = live.listening;
    answer["requesting"] = live.requesting;
    answer["muted"] = m_muted;
    answer["manuallyMuted"] = m_manually_muted;
    answer["testingOutput"] = active(m_test_tone);
    answer["draft"] = std::move(live.draft);
    // m_peer_app_id outlives a run that ends by itself, as only stop() empties it, so the peer
    // status decides whether it is shown.
    answer["peerAppId"] = live.peer_status.empty() ? std::string() : m_peer_app_id;
    answer["peerStatus"] = std::move(live.peer_status);
    answer["peerDraft"] = std::move(live.peer_draft);
    answer["preferences"] = m_preferences;
    answer["accepted"] = true;
    if (!live.notice.empty())
        answer["notice"] = std::move(live.notice);

    // Whatever the snapshot shows, written by a command or by a task, is in what is
    // compared here, so no change can slip past the revision.
    if (lines_moved || answer != m_shown->members) {
        // Neither the lines nor the revision are in `answer` yet, so the comparison covers just
        // the other members, and lines_moved stands for the lines.
        ++m_shown->revision;
        if (lines_moved)
            m_shown->lines_revision = m_shown->revision;
        m_shown->members = answer;
    }
    const auto asked = asked_revision(command);
    if (asked == m_shown->revision)
        return {{"revision", m_shown->revision}, {"unchanged", true}};
    // While listening the level moves with every refresh and the lines seldom do: an asker
    // whose lines are still the newest gets the rest.
    if (asked && *asked >= m_shown->lines_revision && *asked < m_shown->revision) {
        // With revision 7 and lines_revision 5, an asker at 7 was told "unchanged" above, one at 5
        // or 6 gets this shorter answer, and one at 4 gets everything. So does one at 9, a number
        // this controller has not reached.
        answer.erase("lines");
        answer["sameLines"] = true;
        answer["revision"] = m_shown->revision;
        return answer;
    }

    // The lines ordered by `created`, equal ones as they came.
    std::vector<std::pair<std::uint64_t, nlohmann::json>> lines;
    lines.reserve(m_shown->lines.size());
    for (const auto& line : m_shown->lines)
        lines.emplace_back(line.created, line);
    // Sorting by `created` alone with a stable sort keeps lines of the same millisecond in the
    // Conversation's order, and the JSON values are never compared.
    std::ranges::stable_sort(lines, {}, &std::pair<std::uint64_t, nlohmann::json>::first);
    auto& all_lines = answer["lines"].get_ref<nlohmann::json::array_t&>();
    all_lines.reserve(lines.size());
    for (auto& line : lines)
        all_lines.push_back(std::move(line.second));
    answer["revision"] = m_shown->revision;
    return answer;
}

Result<nlohmann::json> StudioController::language_options() const {
    auto options = nlohmann::json::array();
    for (const auto& language : languages()) {
        options.push_back({{"code", language.code},
                           {"name", language.chinese_name},
                           {"nativeName", language.native_name},
                           {"englishName", language.english_name}});
    }
    return options;
}

Result<nlohmann::json> StudioController::list_apps() {
    auto apps = m_services.audio->list_apps();
    if (!apps)
        return fail(std::move(apps.error()));
    return nlohmann::json(*apps);
}

// Reads the configuration file afresh on each call, so an edit to it takes effect without a
// restart.
Result<StudioController::ConfiguredKeys> StudioController::configured_keys() const {
    auto config = AppConfig::load(m_config_path);
    if (!config)
        return fail(std::move(config.error()));
    auto slots = key_slots(*config);
    if (!slots)
        return fail(std::move(slots.error()));
    return ConfiguredKeys{std::move(*config), std::move(*slots)};
}

Result<nlohmann::json> StudioController::config_info() {
    auto keys = configured_keys();
    if (!keys)
        return fail(std::move(keys.error()));
    auto engines = nlohmann::json::array();
    for (const auto& slot : keys->slots) {
        // The page learns only whether a key was found, not the key. A lookup that fails for
        // another reason also shows as not configured.
        auto key = resolve_api_key(keys->config, slot.engine_id, slot.account, *m_services.keys);
        nlohmann::json engine{{"id", slot.engine_id}, {"configured", key.has_value()}};
        // A server on the user's own machine needs no key: the page must not ask for one.
        if (auto spec = mt::MtEngineSpec::find(slot.engine_id);
            spec && spec->key_need == mt::KeyNeed::Optional)
            engine["keyOptional"] = true;
        engines.push_back(std::move(engine));
    }
    return nlohmann::json{{"path", path_to_utf8(m_config_path)}, {"engines", std::move(engines)}};
}

Status StudioController::save_key(const std::string& engine_id, const std::string& key) {
    auto keys = configured_keys();
    if (!keys)
        return fail(std::move(keys.error()));
    // Just the engines the configuration uses are accepted, and the key is stored under the slot's
    // account, not under the engine id the page sent.
    auto slot = std::ranges::find(keys->slots, engine_id, &KeySlot::engine_id);
    if (slot == keys->slots.end())
        return fail("引擎不在当前配置中");
    // A blank key is refused, so this command cannot be used to erase a stored one.
    auto trimmed = trim(key);
    if (trimmed.empty())
        return fail("请输入 API Key");
    if (auto stored = m_services.keys->set_key(slot->account, trimmed); !stored)
        return fail(stored.error().message());
    return {};
}

Task<Status> StudioController::set_preferences(const nlohmann::json& record) {
    auto read = read_preferences(record);
    if (!read)
        co_return fail(std::move(read.error()));
    auto chosen = validated(std::move(*read));
    if (!chosen)
        co_return fail(std::move(chosen.error()));
    if (*chosen == m_preferences)
        co_return Status{};
    // Saved before anything running is touched: if the file cannot be written, the runs and the
    // preferences in memory stay as they were.
    if (auto saved = save_preferences(*chosen, m_preferences_path); !saved)
        co_return saved;

    // Worked out before release_mic() empties m_mic_run and before the new preferences replace the
    // old. The run is restarted only when the mode is continuous both before and after; a switch
    // to or from hold just lets it finish.
    const bool restart_mic =
        active(m_mic_run) && !hold_mode() && chosen->talk_mode == TalkMode::Continuous;
    // The peer run is restarted for new languages or glossary terms; a change of voice or talk
    // mode alone leaves it going.
    const bool same_direction = chosen->source_language == m_preferences.source_language &&
                                chosen->target_language == m_preferences.target_language &&
                                chosen->glossary == m_preferences.glossary;
    // A copy, because stop() empties m_peer_app_id before start() needs it.
    std::optional<std::string> restart_peer;
    if (!same_direction && active(m_peer_run))
        restart_peer = m_peer_app_id;

    // The running microphone run finishes its last sentence with the old settings.
    release_mic();
    m_preferences = std::move(*chosen);
    m_conversation->with([&](Conversation& state) { state.talk_mode = m_preferences.talk_mode; });
    if (restart_peer) {
        co_await stop(Slot::Peer);
        start(PeerRoute{std::move(*restart_peer)});
    }
    // The new run may listen while the released one is still speaking; the turns handed out in
    // start() keep their speech in order.
    if (restart_mic)
        co_return start_mic();
    co_return Status{};
}

Task<Status> StudioController::choose_device(Port port, std::string id) {
    // Only the output may be set to nothing. Other ids are checked before anything stops, so a
    // refused choice leaves the current run alone.
    const bool clearing = port == Port::Output && id.empty();
    if (!clearing && !available(id, port))
        co_return fail("设备不可用，请刷新后重选。");
    co_await stop(Slot::Microphone);
    co_await cancel(std::move(m_test_tone));
    // The resting state: muted with no run, as test_output() requires. The next start_mic() sets
    // m_muted from m_manually_muted, so it will speak.
    m_muted = true;
    m_manually_muted = false;
    (port == Port::Input ? m_input_id : m_output_id) = std::move(id);
    co_return Status{};
}

Task<Status> StudioController::listen() {
    if (hold_mode())
        co_return fail("请按住说话。");
    if (active(m_mic_run)) {
        // Stops rather than releases: the run is cut off, and so are earlier ones still finishing
        // their speech.
        co_await stop(Slot::Microphone);
        m_muted = true;
        m_manually_muted = false;
        co_return Status{};
    }
    if (active(m_test_tone))
        co_return fail(std::string(unsupported));
    co_return start_mic();
}

Status StudioController::push_down() {
    if (!hold_mode())
        return fail(std::string(unsupported));
    // The flag stays set until the release or a stop, even if the run has already failed, so
    // repeated key-down events neither start a second run nor report an error.
    if (m_release_flag || active(m_test_tone))
        return {};
    return start_mic();
}

// A run's output is fixed when it starts, so a running one is stopped and started again.
// start_mic() then sets m_muted from m_manually_muted, which the caller must have set to match
// `target`; the assignment here counts when nothing was running.
Task<Status> StudioController::set_muted(bool target) {
    co_await cancel(std::move(m_test_tone));
    if (target == m_muted)
        co_return Status{};
    const bool was_running = active(m_mic_run);
    co_await stop(Slot::Microphone);
    m_muted = target;
    if (was_running)
        co_return start_mic();
    co_return Status{};
}

Status StudioController::test_output() {
    // The tone needs the output to itself, so it is refused during a microphone run or another
    // tone, and whenever the studio is not muted.
    if (active(m_mic_run) || !m_muted || active(m_test_tone))
        return fail(std::string(unsupported));
    auto output = open_virtual_mic(*m_services.audio, m_output_id);
    if (!output)
        return fail(std::move(output.error()));
    m_test_tone = spawn(m_services.executor, play_test_tone(std::move(*output), m_conversation));
    return {};
}

// Typed lines are not affected; their translations run on.
Task<void> StudioController::stop_all() {
    co_await stop(Slot::Microphone);
    co_await stop(Slot::Peer);
    co_await cancel(std::move(m_test_tone));
    m_muted = true;
    m_manually_muted = false;
}

Status StudioController::translate_text(const std::string& text) {
    auto typed = typed_text(text);
    if (!typed)
        return fail(std::move(typed.error()));
    auto config = AppConfig::load(m_config_path);
    if (!config)
        return fail(std::move(config.error()));
    auto provider = mt::build_mt(config->mt.engine, *config, *m_services.keys);
    if (!provider)
        return fail(std::move(provider.error()));
    // The lookup can succeed without a provider when the chosen engine does no separate text
    // translation.
    if (!*provider)
        return fail("文字翻译需要独立翻译服务，请在配置文件中选择 MT 引擎。");

    // Built before `*typed` is moved into the line below.
    auto request =
        mt::TranslationRequest(*typed, m_preferences.source_language, m_preferences.target_language)
            .with_glossary(m_preferences.glossary);
    CaptionLine line;
    line.created = m_services.clock();
    line.source = std::move(*typed);
    line.source_language = m_preferences.source_language;
    line.target_language = m_preferences.target_language;
    line.state = std::string(translating);
    // The line is added before the task is spawned, so this command's own snapshot already shows
    // it as being translated, and the id tells the task which line to fill in.
    auto id = m_conversation->with(
        [&](Conversation& state) { return state.add_line(LineKind::Typed, std::move(line)); });
    m_typed_tasks.push_back(
        spawn(m_services.executor, translate_line(std::move(*provider), std::move(request),
                                                  std::move(id), m_conversation)));
    return {};
}

Status StudioController::refresh() {
    auto devices = list_devices(*m_services.audio);
    if (!devices)
        return fail(std::move(devices.error()));
    m_devices = std::move(*devices);
    // A device is picked only while none is chosen. A chosen one that has vanished stays chosen,
    // and available() refuses it until it returns or the user picks another.
    if (m_input_id.empty()) {
        auto first = std::ranges::find_if(m_devices, eligible_input);
        if (first != m_devices.end())
            m_input_id = first->id;
    }
    // With exactly one candidate there is nothing to decide; with none or with two the choice is
    // left open.
    if (m_output_id.empty() && std::ranges::count_if(m_devices, eligible_output) == 1)
        m_output_id = std::ranges::find_if(m_devices, eligible_output)->id;
    return {};
}

Status StudioController::start_mic() {
    if (!available(m_input_id, Port::Input))
        return fail("请选择可用的实体麦克风。");
    // The output is required even while muted: unmuting must have somewhere to speak.
    if (!available(m_output_id, Port::Output))
        return fail("请选择可用的虚拟声卡播放端。");
    // Restores the user's own wish: the resting state is muted, yet a run started from it speaks
    // unless the user muted by hand.
    m_muted = m_manually_muted;
    start(MicRoute{m_input_id, m_muted ? std::nullopt : std::optional(m_output_id)});
    return {};
}

void StudioController::start(Route route) {
    const auto* peer = std::get_if<PeerRoute>(&route);
    if (peer)
        m_peer_app_id = peer->app_id;
    // Done before the task is spawned, so that resetting the notice and the status cannot
    // overwrite what the run reports. The 0 for a peer run means that no delays are filed.
    const auto microphone_run = m_conversation->with([&](Conversation& state) -> std::uint64_t {
        state.notice.clear();
        if (peer) {
            state.peer_status = "连接中";
            return 0;
        }
        state.requesting = true;
        return state.start_microphone_run(
            m_preferences.talk_mode == TalkMode::Hold ? RunSeries::HoldPress : RunSeries::New);
    });

    // Each run gets a flag of its own, shared with its observer, so releasing one press does not
    // touch the next.
    auto release = make_stop_flag();
    auto observer = std::make_shared<Observer>(
        settings(m_preferences, peer ? Direction::Reversed : Direction::Mine), m_conversation,
        release, peer ? Speaker::Peer : Speaker::Me, m_services.clock, microphone_run);

    std::vector<OneShot<>> predecessors;
    std::optional<OneShot<>> turn;
    if (!peer) {
        m_release_flag = release;
        if (std::get<MicRoute>(route).output_id) {
            // With presses A, B and C, where A has ended and B still speaks, A's turn is dropped
            // here and C waits for B alone. The list is copied before C's own turn joins it, or C
            // would wait for itself. A muted run takes no turn, as it has no output to share.
            std::erase_if(m_output_turns, [](const OneShot<>& done) { return done.is_set(); });
            predecessors = m_output_turns;
            turn.emplace();
            m_output_turns.push_back(*turn);
        }
    }

    auto task = supervise(std::move(route), m_config_path, std::move(observer),
                          std::move(predecessors), std::move(turn),
                          RunServices{m_services.audio, m_services.keys, m_services.voice_sessions,
                                      m_devices_changed});
    auto& slot = peer ? m_peer_run : m_mic_run;
    // The slot can still hold the handle of a run that ended by itself.
    slot.detach();
    slot = spawn(m_services.executor, std::move(task));
}

// Ends the press but not the run: the flag tells the run to finish what it has heard, and its
// handle moves to m_draining, where stop() can still reach it. With no press open this does
// nothing.
void StudioController::release_mic() {
    if (!m_release_flag)
        return;
    // Set before the display is cleared below; the other way round, an event in between could fill
    // the draft again.
    m_release_flag->store(true);
    m_release_flag.reset();
    if (m_mic_run.valid())
        m_draining.push_back(std::move(m_mic_run));
    m_conversation->with([](Conversation& state) { state.clear_microphone(); });
}

Task<void> StudioController::stop(Slot slot) {
    if (slot == Slot::Microphone) {
        // Dropped without being set, so RunEnd treats the run as unreleased and clears the
        // microphone's state.
        m_release_flag.reset();
        auto draining = std::move(m_draining);
        m_draining.clear();
        // All are aborted before the first is awaited, so they wind down together instead of one
        // after another.
        for (auto& run : draining)
            run.abort();
        for (auto& run : draining)
            co_await run.join();
        co_await cancel(std::move(m_mic_run));
        m_conversation->with([](Conversation& state) { state.clear_microphone(); });
    } else {
        co_await cancel(std::move(m_peer_run));
        m_peer_app_id.clear();
        m_conversation->with([](Conversation& state) { state.clear_peer(); });
    }
}

// Judged by the last listing, so a device unplugged since then still passes, and the failure shows
// when it is opened.
bool StudioController::available(const std::string& id, Port port) const {
    return std::ranges::any_of(m_devices, [&](const AudioDevice& device) {
        return device.id == id &&
               (port == Port::Input ? eligible_input(device) : eligible_output(device));
    });
}

} // namespace parlox::studio
