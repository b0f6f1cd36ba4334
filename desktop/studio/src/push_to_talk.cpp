#include "parlox/studio/push_to_talk.hpp"

#include "parlox/runtime/async_mutex.hpp"
#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace parlox::studio {

struct PushToTalk::State {
    explicit State(StudioActions actions) : studio(std::move(actions)) {}

    // Under `mutex`.
    void set_error(std::optional<std::string> text) {
        if (text == error)
            return;
        error = std::move(text);
        ++revision;
    }

    StudioActions studio;
    // Held across a whole transition, studio call included.
    AsyncMutex press;

    // Short updates only, never held across an await.
    std::mutex mutex;
    std::optional<PressSource> owner;
    std::optional<std::string> error;
    // Counts the changes of what snapshots get from here: the error and the key's state.
    std::uint64_t revision = 0;
    // The key registration whose events count; 0 while the key is not registered. Events
    // of an earlier registration still in the queue are dropped.
    std::uint64_t registration = 0;
};

Task<Result<nlohmann::json>> PushToTalk::transit(std::shared_ptr<State> state, PressSource source,
                                                 bool pressed, std::uint64_t registration) {
    auto turn = co_await state->press.lock();
    std::string action = "snapshot";
    {
        std::lock_guard lock(state->mutex);
        if (!state->owner && pressed)
            action = "ptt_down";
        else if (state->owner == source && !pressed)
            action = "ptt_up";
    }
    nlohmann::json command = {{"action", action}};
    auto answer = co_await state->studio(std::move(command));

    std::lock_guard lock(state->mutex);
    if (action == "ptt_up") {
        state->owner.reset();
    } else if (action == "ptt_down" && answer && bool_member(*answer, "accepted") == true) {
        // A key press whose key was given up meanwhile owns nothing: its release will
        // never come.
        if (source == PressSource::Page || registration == state->registration)
            state->owner = source;
    }
    co_return answer;
}

std::unique_ptr<PushToTalk> PushToTalk::install(Executor executor, StudioActions studio,
                                                std::unique_ptr<hotkey::GlobalKey> key,
                                                std::shared_ptr<SharedConversation> conversation) {
    std::unique_ptr<PushToTalk> push_to_talk(
        new PushToTalk(std::move(studio), std::move(key), std::move(conversation)));
    push_to_talk->m_key_task =
        spawn(executor, key_events(push_to_talk->m_state, push_to_talk->m_events));
    push_to_talk->m_mode_task = spawn(executor, push_to_talk->follow_talk_mode());
    return push_to_talk;
}

PushToTalk::PushToTalk(StudioActions studio, std::unique_ptr<hotkey::GlobalKey> key,
                       std::shared_ptr<SharedConversation> conversation)
    : m_state(std::make_shared<State>(std::move(studio))), m_conversation(std::move(conversation)),
      m_key(std::move(key)) {}

PushToTalk::~PushToTalk() {
    // First, so nothing registers the key again once it is given back.
    m_mode_task.abort();
    m_mode_task.wait();
    {
        std::lock_guard lock(m_key_mutex);
        if (m_registered)
            (void)m_key->unregister_key();
    }
    m_events.close();
    m_key_task.abort();
    m_key_task.wait();
}

Task<void> PushToTalk::key_events(std::shared_ptr<State> state, UnboundedQueue<KeyEvent> events) {
    auto current = [&](std::uint64_t registration) {
        std::lock_guard lock(state->mutex);
        return registration == state->registration;
    };
    while (auto event = co_await events.receive()) {
        if (!current(event->registration))
            continue;
        if (event->pressed) {
            std::lock_guard lock(state->mutex);
            state->set_error(std::nullopt);
        }
        auto answer =
            co_await transit(state, PressSource::Key, event->pressed, event->registration);
        // Nobody waits for a key press's answer: its failure becomes the notice, unless
        // the key was given up while it ran.
        if (!answer && current(event->registration)) {
            std::lock_guard lock(state->mutex);
            state->set_error(answer.error());
        }
    }
}

Task<Result<nlohmann::json>> PushToTalk::transition(PressSource source, bool pressed) {
    // A page press has no registration, and transit() does not look at the number for that source.
    return transit(m_state, source, pressed, 0);
}

Task<void> PushToTalk::follow_talk_mode() {
    auto mode = m_conversation->talk_mode();
    sync_key();
    for (;;) {
        mode = co_await m_conversation->next_talk_mode(mode);
        sync_key();
    }
}

bool PushToTalk::sync_key() {
    std::lock_guard lock(m_key_mutex);
    // Read under the key's lock, so of two callers the later one registers by the newer mode.
    const bool wanted = m_conversation->talk_mode() == TalkMode::Hold;
    if (wanted != m_wanted) {
        m_wanted = wanted;
        if (wanted) {
            auto registration = ++m_registrations;
            {
                std::lock_guard state_lock(m_state->mutex);
                m_state->registration = registration;
            }
            m_registered = m_key
                               ->register_key([events = m_events, registration](bool pressed) {
                                   events.send({pressed, registration});
                               })
                               .has_value();
            if (!m_registered) {
                std::lock_guard state_lock(m_state->mutex);
                m_state->registration = 0;
            }
        } else {
            if (m_registered && m_key->unregister_key())
                m_registered = false;
            // A key held now never gets its release to us: free the press it owns.
            std::lock_guard state_lock(m_state->mutex);
            m_state->registration = 0;
            if (m_state->owner == PressSource::Key)
                m_state->owner.reset();
        }
    }
    const bool registered = m_wanted && m_registered;
    if (registered != m_counted_hotkey) {
        m_counted_hotkey = registered;
        std::lock_guard state_lock(m_state->mutex);
        ++m_state->revision;
    }
    return registered;
}

void PushToTalk::update_shortcut(nlohmann::json& snapshot) {
    const auto* preferences = find_member(snapshot, "preferences");
    const auto* mode = preferences ? string_member(*preferences, "talkMode") : nullptr;
    if (!mode)
        return;
    snapshot["pttHotkey"] = sync_key();
    std::lock_guard lock(m_state->mutex);
    if (m_state->error)
        snapshot["notice"] = *m_state->error;
}

void PushToTalk::clear_error() {
    std::lock_guard lock(m_state->mutex);
    m_state->set_error(std::nullopt);
}

std::uint64_t PushToTalk::revision() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->revision;
}

} // namespace parlox::studio
