#pragma once

#include "pulse.hpp"

#include "parlox/audio/audio_io.hpp"
#include "parlox/audio/audio_system.hpp"
#include "parlox/runtime/queue.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace parlox {

// The sound of one application and its child processes as 16000 Hz mono 16-bit blocks.
// The thread "parlox-process-audio" records each of the application's playback streams
// from its output's monitor, follows streams that start later, and mixes them. Unlike the
// microphone, a full queue ends the capture: the reader has fallen too far behind.
class ProcessAudio final : public AudioSource {
public:
    static constexpr std::uint32_t rate = 16000;

    // Opens the capture for an id from the application list.
    static Result<AppCapture> open(std::string_view app_id);
    ~ProcessAudio() override;

    std::uint32_t sample_rate() const override { return rate; }
    std::uint16_t channels() const override { return 1; }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    // The capture thread notices at its next wait (within about 80 ms) and ends.
    Task<void> close() override;

private:
    using Queue = BoundedQueue<std::vector<std::uint8_t>>;

    ProcessAudio(Queue blocks, StopFlag closed, pulse::DeviceThread thread);
    void stop_thread();

    Queue m_blocks;
    // Set with the queue's close, so the thread notices it while nothing plays.
    StopFlag m_closed;
    pulse::DeviceThread m_thread;
};

// The applications the user can pick, never this program: those with a visible window where
// the X display can tell, else those that play sound now.
Result<std::vector<App>> list_listenable_apps();

} // namespace parlox
