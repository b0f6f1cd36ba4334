#pragma once

#include "parlox/audio/audio_io.hpp"

namespace parlox {

// Accepts and discards everything at 48000 Hz: the sink of sessions that only caption.
class NullSink final : public AudioSink {
public:
    std::uint32_t sample_rate() const override { return 48000; }
    Task<Status> write(std::span<const std::int16_t> samples) override;
    Task<Status> close() override;
};

} // namespace parlox
