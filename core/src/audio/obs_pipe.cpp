#include "parlox/audio/obs_pipe.hpp"

#include "parlox/audio/samples.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parlox {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

} // namespace

std::vector<std::uint8_t> encode_obs_frame(std::uint32_t sample_rate, ObsFrameKind kind,
                                           std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> frame;
    frame.reserve(obs_frame_header_size + samples.size() * 2);
    put_u32(frame, obs_frame_magic);
    put_u32(frame, obs_frame_version);
    put_u32(frame, sample_rate);
    put_u16(frame, 1);
    put_u16(frame, static_cast<std::uint16_t>(kind));
    put_u32(frame, static_cast<std::uint32_t>(samples.size() * 2));
    auto payload = pcm_to_bytes(samples);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<ObsFrameHeader> decode_obs_frame_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < obs_frame_header_size)
        return std::nullopt;
    return ObsFrameHeader{get_u32(bytes, 0),  get_u32(bytes, 4),  get_u32(bytes, 8),
                          get_u16(bytes, 12), get_u16(bytes, 14), get_u32(bytes, 16)};
}

// Holds at most one pending wake-up, so one that comes while the reader is busy is kept for
// its next wait. Completions are posted to the reader's own executor.
struct AudioQueue::Wake {
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell{
        boost::asio::system_executor{}, 1};

    void ring() { (void)bell.try_send(boost::system::error_code{}); }
};

AudioQueue::AudioQueue() : m_wake(std::make_unique<Wake>()) {}

AudioQueue::~AudioQueue() = default;

void AudioQueue::push(std::vector<std::uint8_t> frame) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        while (!m_frames.empty() && m_queued_bytes + frame.size() > max_bytes) {
            m_queued_bytes -= std::min(m_queued_bytes, m_frames.front().size());
            m_frames.pop_front();
            ++m_dropped;
        }
        m_queued_bytes += frame.size();
        m_frames.push_back(std::move(frame));
    }
    m_wake->ring();
}

void AudioQueue::clear() {
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_queued_bytes = 0;
}

void AudioQueue::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake->ring();
}

Task<std::optional<std::vector<std::uint8_t>>> AudioQueue::pop() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                co_return std::nullopt;
            if (!m_frames.empty()) {
                auto frame = std::move(m_frames.front());
                m_frames.pop_front();
                m_queued_bytes -= std::min(m_queued_bytes, frame.size());
                co_return frame;
            }
        }
        co_await m_wake->bell.async_receive(boost::asio::use_awaitable);
    }
}

std::size_t AudioQueue::queued_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_queued_bytes;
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

Task<Status> ObsSink::close() {
    std::lock_guard lock(m_state->connected_mutex);
    if (m_state->connected)
        m_state->queue.push(encode_obs_frame(m_sample_rate, ObsFrameKind::EndOfStream, {}));
    co_return Status{};
}

std::unique_ptr<AudioSink> ObsIpcServer::make_sink(std::uint32_t sample_rate) const {
    return std::make_unique<ObsSink>(m_state, sample_rate);
}

} // namespace parlox
