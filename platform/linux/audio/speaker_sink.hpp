#pragma once

#include "pulse.hpp"

#include "parlox/audio/audio_io.hpp"
#include "parlox/audio/audio_system.hpp"
#include "parlox/runtime/queue.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlox {

// Plays mono 16-bit speech on an output (speakers, or the playback side of a virtual cable)
// at the output's own rate. The thread "zmv-output" owns the server connection and feeds
// the device from a queue of 64 blocks; `write` waits only when the queue is full.
class SpeakerSink final : public AudioSink {
public:
    // `id` is a sink name as listed; none means the default output.
    static Result<std::unique_ptr<SpeakerSink>> open(std::optional<std::string> id);
    ~SpeakerSink() override;

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    Task<Status> write(std::span<const std::int16_t> samples) override;
    // Returns once everything written has been played.
    Task<Status> finish_playback() override;
    // Returns promptly; audio not yet played is discarded.
    Task<Status> close() override;
    OneShot<> device_lost() const override { return m_shared->lost; }

private:
    using Queue = BoundedQueue<std::vector<std::int16_t>>;

public:
    // What the sink shares with its thread.
    struct Shared {
        Queue blocks{device_queue_blocks};
        std::atomic<bool> stop{false};
        // Set by the thread when the server ends the stream under it.
        OneShot<> lost;
    };

private:
    SpeakerSink(std::shared_ptr<Shared> shared, pulse::DeviceThread thread,
                std::uint32_t sample_rate);
    void stop_thread();

    std::shared_ptr<Shared> m_shared;
    pulse::DeviceThread m_thread;
    std::uint32_t m_sample_rate;
    bool m_queue_closed{false};
};

} // namespace parlox
