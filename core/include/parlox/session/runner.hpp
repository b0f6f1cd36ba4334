#pragma once

#include "parlox/session/config.hpp"
#include "parlox/session/events.hpp"

#include <memory>
#include <optional>

namespace parlox {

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
                                         SessionHandle handle);
};

} // namespace parlox
