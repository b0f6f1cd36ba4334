#pragma once

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parlox {

// Where a session's audio comes from. Blocks are interleaved little-endian 16-bit
// samples at the source's own rate and channel count.
//
// Threading: a source is owned by one holder at a time and may be moved between
// threads; its operations are never called concurrently.
class AudioSource {
public:
    virtual ~AudioSource() = default;

    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    // The next block, or nothing once the source has ended for good. A caller may
    // leave one call pending for a while and collect it later.
    virtual Task<std::optional<std::vector<std::uint8_t>>> next_block() = 0;
    // Releases the device. Called once, after the session.
    virtual Task<void> close() = 0;
};

// Where speech goes: mono samples at the sink's rate.
class AudioSink {
public:
    virtual ~AudioSink() = default;

    virtual std::uint32_t sample_rate() const = 0;
    // The samples must stay alive until the returned task completes.
    virtual Task<Status> write(std::span<const std::int16_t> samples) = 0;
    // Called once after the last write; a queueing sink completes when its queue has played.
    virtual Task<Status> finish_playback();
    virtual Task<Status> close() = 0;
    // Set once the device has gone away under the open sink (unplugged, removed), so that
    // whoever speaks only now and then learns of it at once. A sink without a device of its
    // own never sets it.
    virtual OneShot<> device_lost() const;
};

} // namespace parlox
