/*
 * Carries audio to an OBS connection as framed PCM through a bounded queue. ObsSink encodes
 * samples and pushes the frames into the queue of the shared ObsPipeState, and AudioQueue::pop
 * hands them out in order. SharedObsServer starts one server on first use and makes its sinks from
 * it. The sinks take connected_mutex before the queue's own mutex; taking them in the opposite
 * order elsewhere could deadlock.
 */
#include "parlox/audio/obs_pipe.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/util/bytes.hpp"

#include <deque>

namespace parlox {

// The header fields take 20 bytes and the length field counts payload bytes, not samples: 480
// samples give a length of 960. The field order and widths must match decode_obs_frame_header.
std::vector<std::uint8_t> encode_obs_frame(std::uint32_t sample_rate, ObsFrameKind kind,
                                           std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> frame;
    frame.reserve(obs_frame_header_size + samples.size() * 2);
    append_le32(frame, obs_frame_magic);
    append_le32(frame, obs_frame_version);
    append_le32(frame, sample_rate);
    append_le16(frame, 1);
    append_le16(frame, static_cast<std::uint16_t>(kind));
    append_le32(frame, static_cast<std::uint32_t>(samples.size() * 2));
    auto payload = pcm_to_bytes(samples);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Checks only that the header is complete; magic, version and length are returned as read, for the
// caller to judge.
std::optional<ObsFrameHeader> decode_obs_frame_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < obs_frame_header_size)
        return std::nullopt;
    return ObsFrameHeader{read_le32(bytes, 0),  read_le32(bytes, 4),  read_le32(bytes, 8),
                          read_le16(bytes, 12), read_le16(bytes, 14), read_le32(bytes, 16)};
}

// Held by shared_ptr so that a suspended pop can keep it alive. The mutex inherited from WaitCore
// guards these fields.
struct AudioQueue::Core : detail::WaitCore {
    std::deque<std::vector<std::uint8_t>> frames;
    std::size_t queued_bytes{0};
    bool closed{false};
    detail::WaitList reader;
};

AudioQueue::AudioQueue() : m_core(std::make_shared<Core>()) {}

void AudioQueue::push(std::vector<std::uint8_t> frame) {
    std::lock_guard lock(m_core->mutex);
    if (m_core->closed)
        return;
    auto& frames = m_core->frames;
    // Makes room by dropping the oldest frames, so a slow reader loses old audio and push never
    // waits. With the queue empty the loop ends, so a frame larger than max_bytes is still queued,
    // alone.
    while (!frames.empty() && m_core->queued_bytes + frame.size() > max_bytes) {
        m_core->queued_bytes -= std::min(m_core->queued_bytes, frames.front().size());
        frames.pop_front();
        ++m_dropped;
    }
    m_core->queued_bytes += frame.size();
    frames.push_back(std::move(frame));
    m_core->reader.wake_all();
}

void AudioQueue::clear() {
    std::lock_guard lock(m_core->mutex);
    m_core->frames.clear();
    m_core->queued_bytes = 0;
}

void AudioQueue::close() {
    std::lock_guard lock(m_core->mutex);
    m_core->closed = true;
    m_core->reader.wake_all();
}

Task<std::optional<std::vector<std::uint8_t>>> AudioQueue::pop() {
    auto core = m_core;
    std::optional<std::vector<std::uint8_t>> frame;
    co_await detail::wait_until(core, core->reader, [&] {
        // Closing wins over queued frames: after close, pop returns an empty optional even if
        // frames remain.
        if (core->closed)
            return true;
        if (core->frames.empty())
            return false;
        frame = std::move(core->frames.front());
        core->frames.pop_front();
        core->queued_bytes -= std::min(core->queued_bytes, frame->size());
        return true;
    });
    co_return frame;
}

std::size_t AudioQueue::queued_bytes() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->queued_bytes;
}

bool ObsPipeState::is_connected() const {
    std::lock_guard lock(connected_mutex);
    return connected;
}

void ObsPipeState::set_connected(bool value) {
    std::lock_guard lock(connected_mutex);
    connected = value;
}

ObsSink::ObsSink(std::shared_ptr<ObsPipeState> state, std::uint32_t sample_rate)
    : m_state(std::move(state)), m_sample_rate(sample_rate) {}

// An empty block succeeds even when disconnected, since the connection is not checked for it.
Task<Status> ObsSink::write(std::span<const std::int16_t> samples) {
    if (samples.empty())
        co_return Status{};
    // Held while pushing so a disconnect cannot slip between the check and the push.
    std::lock_guard lock(m_state->connected_mutex);
    if (!m_state->connected)
        co_return fail("OBS 译文源连接已断开，请重新连接后开始帕洛。");
    m_state->queue.push(encode_obs_frame(m_sample_rate, ObsFrameKind::Audio, samples));
    co_return Status{};
}

// The end marker is a frame without payload. When disconnected it is skipped and closing still
// succeeds.
Task<Status> ObsSink::close() {
    std::lock_guard lock(m_state->connected_mutex);
    if (m_state->connected)
        m_state->queue.push(encode_obs_frame(m_sample_rate, ObsFrameKind::EndOfStream, {}));
    co_return Status{};
}

std::unique_ptr<AudioSink> ObsIpcServer::make_sink(std::uint32_t sample_rate) const {
    return std::make_unique<ObsSink>(m_state, sample_rate);
}

SharedObsServer::SharedObsServer(Start start) : m_start(std::move(start)) {}

Result<std::unique_ptr<AudioSink>> SharedObsServer::sink(Executor executor,
                                                         std::uint32_t sample_rate) {
    // Held through the start as well, so simultaneous first calls cannot start two servers.
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return fail("OBS 服务端锁坏了");
    try {
        // Only the call that starts the server uses its executor. If starting or making a sink
        // throws, m_broken makes all later calls fail without another attempt.
        if (!m_server)
            m_server = m_start(std::move(executor));
        return m_server->make_sink(sample_rate);
    } catch (...) {
        // Whatever the server was left as cannot be trusted any more.
        m_broken = true;
        return fail("OBS 服务端锁坏了");
    }
}

} // namespace parlox
