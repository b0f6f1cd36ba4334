/*
 * finish_playback succeeds at once without waiting, and device_lost returns a default-constructed
 * OneShot.
 */
#include "parlox/audio/audio_io.hpp"

namespace parlox {

Task<Status> AudioSink::finish_playback() {
    co_return Status{};
}

OneShot<> AudioSink::device_lost() const {
    return {};
}

} // namespace parlox
