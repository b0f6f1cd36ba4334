#pragma once

#include "parlox/domain/run_delays.hpp"
#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/session/events.hpp"
#include "parlox/studio/preferences.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace parlox::studio {

// Milliseconds since the Unix epoch; 0 when the clock is before it.
using MillisClock = std::function<std::uint64_t()>;
std::uint64_t system_millis();

inline constexpr std::size_t max_lines = 200;

// States of a finished line as the page shows them.
inline constexpr std::string_view captioned = "已出字幕";
inline constexpr std::string_view translating = "翻译中";
inline constexpr std::string_view deferred = "已暂缓";

// Who a line belongs to: the user's own speech and typing, or the application listened to.
enum class Speaker { Me, Peer };

// One finished line of the console: a spoken sentence or a typed one.
struct CaptionLine {
    std::string id;
    std::uint64_t created = 0;
    std::string source;
    std::string target;
    std::string source_language;
    std::string target_language;
    Speaker speaker = Speaker::Me;
    std::string state;
    std::string reason;
    // How long the listener waited for the sentence's speech, once it has started.
    std::optional<SessionEvent::Delay> latency;

    bool operator==(const CaptionLine&) const = default;
};

// {"id", "created", "source", "target", "sourceLanguage", "targetLanguage", "speaker",
// "state", "reason"} and, once known, "latency": {"delayMs", "queuedMs", "translationMs",
// "synthesisMs"} and "recognitionMs" when the recogniser told where the sentence ended.
void to_json(nlohmann::json& out, const CaptionLine& line);

// Whether a new microphone run goes on with the figures shown: in hold mode each press is a
// run of its own, and a median over one press would only repeat its last sentence.
enum class RunSeries { New, HoldPress };

// How long the listener waited in the newest series of microphone runs, for the dock: a run
// in continuous mode, or the presses of hold mode one after another. Each series starts them
// afresh; a run released while it still speaks keeps adding to them until a newer series
// has started.
struct MicrophoneDelays {
    // The series they belong to: each takes the next number, from 1.
    std::uint64_t run = 0;
    // Until every run of the series has ended, the speech of a released run included.
    bool running = false;
    std::optional<SessionEvent::Delay> last;
    RunDelays delays;
    // How many runs of the series have not ended; whether it is made of hold presses.
    std::size_t live_runs = 0;
    bool hold_presses = false;

    // Counts a sentence's delay when it is of the series shown.
    void add(std::uint64_t of_run, const SessionEvent::Delay& delay);
};

// {"running", "sentences"} and, once a sentence has been spoken, "medianMs" and "last" with
// the members of a line's "latency".
void to_json(nlohmann::json& out, const MicrophoneDelays& delays);

// What spoken and typed lines are numbered as.
enum class LineKind { Voice, Typed };

// The live state the page sees; runs, their observers and the studio's tasks write it.
struct Conversation {
    std::string draft;
    std::string peer_draft;
    std::string notice;
    std::deque<CaptionLine> lines; // oldest first, at most max_lines
    std::string peer_status;
    std::uint64_t line_counter = 0;
    float level = 0.0F;
    bool listening = false;
    bool requesting = false;
    // The talk mode in force, which push-to-talk follows.
    TalkMode talk_mode = TalkMode::Continuous;
    // Counts additions to `lines` and the lines handed out to be changed.
    std::uint64_t line_revision = 0;
    MicrophoneDelays microphone_delays;

    // Numbers the line ("voice-" or "typed-" and the next count, shared by both kinds),
    // appends it and drops the oldest line beyond the limit. Returns the new id.
    std::string add_line(LineKind kind, CaptionLine line);
    // The line to change; nothing once the line was pushed out.
    CaptionLine* find_line(std::string_view id);
    // What the page shows of a microphone run that is over.
    void clear_microphone();
    // A new microphone run: its delays start afresh, unless it is a hold press after hold
    // presses. Returns the number of the series it counts in.
    std::uint64_t start_microphone_run(RunSeries series = RunSeries::New);
    // A run of that series is over; once all are, the delays stay, no longer live, until the
    // next series starts.
    void end_microphone_run(std::uint64_t run);
    void clear_peer();
};

// What the conversation shows outside the console page (the OBS overlay, caption files):
// the finished lines, oldest first, and both drafts.
struct Captions {
    // Changes with every change of the rest.
    std::uint64_t version = 0;
    std::vector<CaptionLine> lines;
    std::string draft;
    std::string peer_draft;
};

// The one Conversation of a studio, shared by the controller, its runs and its tasks, and
// followed by subscribers: the captions and the talk mode come out typed, each change wakes
// those waiting for one.
//
// Threading: any thread. The lock is held only inside the members, never across a wait,
// and subscribers run outside it: a waiting subscriber is only woken (its resumption is
// posted to its own executor), so a writer on the audio path never runs subscriber code.
class SharedConversation {
public:
    SharedConversation();

    // Runs `update` under the lock; it must not wait. Returns what `update` returns.
    template <typename Update> auto with(Update&& update) {
        std::lock_guard lock(m_core->mutex);
        if constexpr (std::is_void_v<decltype(update(m_core->state))>) {
            std::forward<Update>(update)(m_core->state);
            m_core->notice_changes();
        } else {
            auto result = std::forward<Update>(update)(m_core->state);
            m_core->notice_changes();
            return result;
        }
    }

    // Runs `read` under the lock on the state as it is; no update is counted.
    template <typename Read> void read(Read&& read) {
        std::lock_guard lock(m_core->mutex);
        std::forward<Read>(read)(std::as_const(m_core->state));
    }

    Captions captions();
    TalkMode talk_mode();

    // Counts every update, the level's included.
    std::uint64_t updates();
    // Ends once an update came after the one `seen` counted (at once when one already has).
    Task<void> next_update(std::uint64_t seen);

    // The captions once their version differs from `seen` (at once when it already does).
    Task<Captions> next_captions(std::uint64_t seen);
    // The talk mode once it differs from `seen`.
    Task<TalkMode> next_talk_mode(TalkMode seen);

private:
    struct Core : detail::WaitCore {
        Conversation state;
        detail::WaitList changes;
        std::uint64_t update_count = 0;
        detail::WaitList updated;
        // What subscribers were last told of, to tell a change from a level update.
        std::uint64_t captions_version = 1;
        std::uint64_t told_revision = 0;
        std::string told_draft;
        std::string told_peer_draft;
        TalkMode told_talk_mode = TalkMode::Continuous;

        // After every update, under the lock.
        void notice_changes();
        Captions captions() const;
    };

    std::shared_ptr<Core> m_core;
};

} // namespace parlox::studio
