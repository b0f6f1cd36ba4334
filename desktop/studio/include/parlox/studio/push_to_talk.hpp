#pragma once

#include "parlox/hotkey/global_key.hpp"
#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace parlox::studio {

// Where a press comes from: the page's hold button or the global key.
enum class PressSource { Page, Key };

// Runs one studio action ({"action": ...}) and answers like the studio does.
using StudioActions = std::function<Task<Result<nlohmann::json>>(nlohmann::json command)>;

// Hold-to-talk from two sources that must not interfere: whoever pressed first owns the
// press, and only the owner's release lets the microphone run go. The global key is taken
// only while the conversation's talk mode is "hold", from the moment it is, whether or not
// anybody asks for snapshots.
//
// Threading: every member may be called from any task or thread. Transitions run one at a
// time in arrival order; each holds the press owner across its studio call, which takes
// the studio's own lock (order: press owner, then studio). The key's registration reads the
// talk mode with its own lock held (order: key, then the conversation). The destructor
// waits for its tasks and must not run on a run time thread; `studio` must stay callable
// until the destructor has returned.
class PushToTalk {
public:
    // Starts the key-event task and the task that follows the talk mode on `executor`.
    static std::unique_ptr<PushToTalk> install(Executor executor, StudioActions studio,
                                               std::unique_ptr<hotkey::GlobalKey> key,
                                               std::shared_ptr<SharedConversation> conversation);
    ~PushToTalk();

    PushToTalk(const PushToTalk&) = delete;
    PushToTalk& operator=(const PushToTalk&) = delete;

    // A press or release from `source`, turned into "ptt_down", "ptt_up" or "snapshot";
    // the studio's answer.
    Task<Result<nlohmann::json>> transition(PressSource source, bool pressed);

    // Writes `pttHotkey` into a snapshot, and the error of a failed key press as its
    // `notice`; the key is brought in line with the talk mode first, so the answer to a
    // change of mode tells the key's state after it. Anything that is not an object with
    // `preferences.talkMode` is left alone.
    void update_shortcut(nlohmann::json& snapshot);

    // Forgets the error of the last key press.
    void clear_error();

    // Changes whenever what update_shortcut() writes does; it only ever grows.
    std::uint64_t revision() const;

private:
    struct State;
    struct KeyEvent {
        bool pressed;
        std::uint64_t registration;
    };

    PushToTalk(StudioActions studio, std::unique_ptr<hotkey::GlobalKey> key,
               std::shared_ptr<SharedConversation> conversation);
    // One transition; `registration` is the key registration a key event came from.
    static Task<Result<nlohmann::json>> transit(std::shared_ptr<State> state, PressSource source,
                                                bool pressed, std::uint64_t registration);
    static Task<void> key_events(std::shared_ptr<State> state, UnboundedQueue<KeyEvent> events);
    Task<void> follow_talk_mode();
    // Registers or gives up the key as the talk mode now asks; whether it is registered.
    bool sync_key();

    std::shared_ptr<State> m_state;
    UnboundedQueue<KeyEvent> m_events;
    TaskHandle<> m_key_task;
    std::shared_ptr<SharedConversation> m_conversation;
    TaskHandle<> m_mode_task;

    // The key's registration, guarded by m_key_mutex.
    std::mutex m_key_mutex;
    std::unique_ptr<hotkey::GlobalKey> m_key;
    bool m_wanted = false;
    bool m_registered = false;
    std::uint64_t m_registrations = 0;
    // The key's state as the revision last counted it.
    bool m_counted_hotkey = false;
};

} // namespace parlox::studio
