#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlox {

// One message to the OBS plug-in: a 20-byte little-endian header, then mono 16-bit samples.
inline constexpr std::uint32_t obs_frame_magic = 0x5A4D5641; // the bytes "AVMZ"
inline constexpr std::uint32_t obs_frame_version = 1;
inline constexpr std::size_t obs_frame_header_size = 20;

enum class ObsFrameKind : std::uint16_t { Audio = 1, EndOfStream = 2 };

struct ObsFrameHeader {
    std::uint32_t magic{obs_frame_magic};
    std::uint32_t version{obs_frame_version};
    std::uint32_t sample_rate{0};
    std::uint16_t channels{1};
    std::uint16_t kind{static_cast<std::uint16_t>(ObsFrameKind::Audio)};
    std::uint32_t payload_length{0};

    bool operator==(const ObsFrameHeader&) const = default;
};

std::vector<std::uint8_t> encode_obs_frame(std::uint32_t sample_rate, ObsFrameKind kind,
                                           std::span<const std::int16_t> samples);
// Reads the header at the front of `bytes`; nothing when fewer than 20 bytes are given.
std::optional<ObsFrameHeader> decode_obs_frame_header(std::span<const std::uint8_t> bytes);

// Encoded frames waiting for the pipe. Pushing never waits: when the frames would exceed
// the byte budget the oldest are dropped and counted. Safe for any number of threads.
class AudioQueue {
public:
    static constexpr std::size_t max_bytes = 192000;

    AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    void push(std::vector<std::uint8_t> frame);
    void clear();
    // Wakes the reader; later pushes are discarded.
    void close();
    // The oldest frame, waiting for one; nothing once the queue is closed. One reader.
    Task<std::optional<std::vector<std::uint8_t>>> pop();

    std::size_t queued_bytes() const;
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    // The frames and the waiting reader, under one lock.
    struct Core;
    std::shared_ptr<Core> m_core;
    std::atomic<std::uint64_t> m_dropped{0};
};

// What the pipe server shares with its sinks.
struct ObsPipeState {
    AudioQueue queue;
    mutable std::mutex connected_mutex;
    bool connected{false};

    bool is_connected() const;
    void set_connected(bool value);
};

// Speech for the OBS plug-in. Refuses audio while no plug-in is connected, so a plug-in
// never receives stale speech.
class ObsSink final : public AudioSink {
public:
    ObsSink(std::shared_ptr<ObsPipeState> state, std::uint32_t sample_rate);

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    Task<Status> write(std::span<const std::int16_t> samples) override;
    // Tells a connected plug-in that the speech has ended.
    Task<Status> close() override;

private:
    std::shared_ptr<ObsPipeState> m_state;
    std::uint32_t m_sample_rate;
};

// The server end of the audio pipe: one plug-in at a time, fed from the shared queue by a
// task of the run time. The transport belongs to the platform backend.
//
// Threading: every member may be called from any thread.
class ObsIpcServer {
public:
    virtual ~ObsIpcServer() = default;

    // Starts serving on `name` (a socket path or pipe name, as the platform spells it) with
    // a task on `executor`; shutting its run time down ends the task too. Failure to take
    // the name is reported on the error stream only; the server then stays unconnected.
    // Defined by the platform backend.
    static std::unique_ptr<ObsIpcServer> start_named(Executor executor, std::string name);
    // start_named with the platform's default name.
    static std::unique_ptr<ObsIpcServer> start(Executor executor);

    bool is_connected() const { return m_state->is_connected(); }
    std::uint64_t dropped_frames() const { return m_state->queue.dropped(); }
    std::unique_ptr<AudioSink> make_sink(std::uint32_t sample_rate) const;
    // Stops serving at once; the task releases the name as it ends. Idempotent.
    virtual void shutdown() = 0;

protected:
    std::shared_ptr<ObsPipeState> m_state{std::make_shared<ObsPipeState>()};
};

// The application's one audio pipe server: the first request for a sink starts it (on the
// default name, unless told otherwise), and every sink shares its queue. A failure while
// starting it leaves it broken, and every request then fails with "OBS 服务端锁坏了".
//
// Threading: sink() may be called from any thread.
class SharedObsServer {
public:
    using Start = std::function<std::unique_ptr<ObsIpcServer>(Executor)>;

    explicit SharedObsServer(Start start = &ObsIpcServer::start);
    SharedObsServer(const SharedObsServer&) = delete;
    SharedObsServer& operator=(const SharedObsServer&) = delete;

    // A new sink at `sample_rate` that speaks through the server; `executor` runs the
    // server's task if this request starts it.
    Result<std::unique_ptr<AudioSink>> sink(Executor executor, std::uint32_t sample_rate);

    // The one for the whole program. Inline, so that the platform's start() is linked by
    // the program that uses it.
    static SharedObsServer& application() {
        static SharedObsServer shared;
        return shared;
    }

private:
    Start m_start;
    std::mutex m_mutex;
    std::unique_ptr<ObsIpcServer> m_server;
    bool m_broken{false};
};

} // namespace parlox
