#pragma once

#include "pulse.hpp"

#include "parlox/audio/audio_io.hpp"
#include "parlox/audio/audio_system.hpp"
#include "parlox/runtime/queue.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlox {

// Records an input (a microphone, or any source by name) as mono 16-bit blocks at the
// source's own rate. The thread "zmv-capture" owns the server connection and offers each
// packet to a queue of 64 blocks without waiting; when the reader falls behind, packets are
// dropped. Errors after start-up end the stream quietly.
class MicSource final : public AudioSource {
public:
    // `id` is a source name as listed; none means the default input. The stream also ends
    // when `external_stop` is set.
    static Result<std::unique_ptr<MicSource>> open_until(std::optional<std::string> id,
                                                         StopFlag external_stop);
    static Result<std::unique_ptr<MicSource>> open(std::optional<std::string> id);
    ~MicSource() override;

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    std::uint16_t channels() const override { return 1; }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    // Stops the thread and waits for its end; blocks already queued can still be read.
    Task<void> close() override;

private:
    using Queue = BoundedQueue<std::vector<std::uint8_t>>;

    MicSource(Queue blocks, StopFlag stop, pulse::DeviceThread thread, std::uint32_t sample_rate);

    Queue m_blocks;
    StopFlag m_stop;
    pulse::DeviceThread m_thread;
    std::uint32_t m_sample_rate;
};

} // namespace parlox
