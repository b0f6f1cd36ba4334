#pragma once

#include "parlox/audio/audio_io.hpp"

#include <memory>
#include <vector>

namespace parlox {

// Feeds the same speech to several sinks that share one sample rate.
class FanoutSink final : public AudioSink {
public:
    // Fails when a sink's rate differs from the first one's; the sinks are then released.
    // With no sinks the rate is 48000.
    static Result<FanoutSink> create(std::vector<std::unique_ptr<AudioSink>> sinks);

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    // Writes to each sink in order; the first failure ends the write, later sinks miss it.
    Task<Status> write(std::span<const std::int16_t> samples) override;
    // Waits for every sink to play out what it was given; the first failure ends the wait.
    Task<Status> finish_playback() override;
    // Closes every sink; the last failure is the one reported.
    Task<Status> close() override;

private:
    FanoutSink(std::vector<std::unique_ptr<AudioSink>> sinks, std::uint32_t sample_rate)
        : m_sinks(std::move(sinks)), m_sample_rate(sample_rate) {}

    std::vector<std::unique_ptr<AudioSink>> m_sinks;
    std::uint32_t m_sample_rate;
};

} // namespace parlox
