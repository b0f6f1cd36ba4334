#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/runtime/one_shot.hpp"

#include <memory>
#include <vector>

namespace parlox::studio {

// The sink of a microphone run that shares its output with earlier runs: its first write
// waits until every earlier run has ended, so the speech of successive presses plays in
// press order. The wait is an ordinary await, so stopping the run ends it.
class OrderedOutput final : public AudioSink {
public:
    OrderedOutput(std::vector<OneShot<>> predecessors, std::unique_ptr<AudioSink> sink)
        : m_predecessors(std::move(predecessors)), m_sink(std::move(sink)) {}

    std::uint32_t sample_rate() const override { return m_sink->sample_rate(); }
    Task<Status> write(std::span<const std::int16_t> samples) override;
    Task<Status> finish_playback() override { return m_sink->finish_playback(); }
    Task<Status> close() override { return m_sink->close(); }
    OneShot<> device_lost() const override { return m_sink->device_lost(); }

private:
    std::vector<OneShot<>> m_predecessors; // emptied by the first write
    std::unique_ptr<AudioSink> m_sink;
};

} // namespace parlox::studio
