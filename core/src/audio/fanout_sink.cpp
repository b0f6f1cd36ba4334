/*
 * Presents several sinks as one, owning them and passing calls on in list order, one after
 * another. create fixes the common sample rate that the samples handed to every sink rely on.
 */
#include "parlox/audio/fanout_sink.hpp"

#include <string>

namespace parlox {

// The first sink sets the rate; without sinks it is 48000.
Result<FanoutSink> FanoutSink::create(std::vector<std::unique_ptr<AudioSink>> sinks) {
    std::uint32_t shared_rate = sinks.empty() ? 48000 : sinks.front()->sample_rate();
    for (auto const& sink : sinks) {
        if (auto rate = sink->sample_rate(); rate != shared_rate)
            return fail("并行输出的采样率不一致：" + std::to_string(rate) + " vs " +
                        std::to_string(shared_rate));
    }
    return FanoutSink(std::move(sinks), shared_rate);
}

// Stops at the first failure: earlier sinks already have the block, later ones never get it.
Task<Status> FanoutSink::write(std::span<const std::int16_t> samples) {
    for (auto& sink : m_sinks) {
        auto status = co_await sink->write(samples);
        if (!status)
            co_return status;
    }
    co_return Status{};
}

Task<Status> FanoutSink::finish_playback() {
    for (auto& sink : m_sinks) {
        auto status = co_await sink->finish_playback();
        if (!status)
            co_return status;
    }
    co_return Status{};
}

// Unlike write, goes on after a failure so that every sink gets closed; the last failure is
// returned.
Task<Status> FanoutSink::close() {
    Status result;
    for (auto& sink : m_sinks) {
        auto status = co_await sink->close();
        if (!status)
            result = std::move(status);
    }
    co_return result;
}

} // namespace parlox
