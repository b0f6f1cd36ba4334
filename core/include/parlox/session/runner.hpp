#pragma once

#include "parlox/runtime/time.hpp"
#include "parlox/session/config.hpp"
#include "parlox/session/events.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace parlox {

// How long a session waits for its engines and how often it looks. The defaults are the
// product's; tests shorten them.
struct RunnerLimits {
    // Recognition is drained at least this often while the source is silent or slow.
    Duration capture_tick = std::chrono::milliseconds(20);
    // The longest a drain step waits for one recognition event.
    Duration event_wait = std::chrono::milliseconds(200);
    // The pause between two synthesis polls while no chunk is ready.
    Duration chunk_poll = std::chrono::milliseconds(5);
    // The longest a sentence waits for its speech to be complete.
    Duration synthesis_limit = std::chrono::seconds(10);
};

// Joins one source, one recognition session, an optional translator and optional playback
// into one live session.
class SessionRunner {
public:
    // Waits until the session has ended and returns its failure text, if any. Progress goes
    // to the observer only. Cancelling the awaiting task stops everything at once: nothing
    // the session started outlives it.
    static Task<Status> run_conversation(SessionConfig config, SessionInput input,
                                         std::optional<Playback> playback,
                                         std::shared_ptr<SessionObserver> observer,
                                         SessionHandle handle, RunnerLimits limits = {});
};

} // namespace parlox
