#pragma once

#include "parlox/session/events.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

    // Numbers the line ("voice-" or "typed-" and the next count, shared by both kinds),
    // appends it and drops the oldest line beyond the limit. Returns the new id.
    std::string add_line(LineKind kind, CaptionLine line);
    // Nothing once the line was pushed out.
    CaptionLine* find_line(std::string_view id);
    // What the page shows of a microphone run that is over.
    void clear_microphone();
    void clear_peer();
};

// The one Conversation of a studio, shared by the controller, its runs and its tasks.
//
// Threading: any thread. The lock is held only inside `with`, which must not wait.
class SharedConversation {
public:
    template <typename Update> decltype(auto) with(Update&& update) {
        std::lock_guard lock(m_mutex);
        return std::forward<Update>(update)(m_state);
    }

private:
    std::mutex m_mutex;
    Conversation m_state;
};

} // namespace parlox::studio
