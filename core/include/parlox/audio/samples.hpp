#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlox {

// Signed 16-bit samples as little-endian byte pairs.
std::vector<std::uint8_t> pcm_to_bytes(std::span<const std::int16_t> samples);

// Little-endian byte pairs back to samples; a trailing odd byte is ignored.
std::vector<std::int16_t> bytes_to_pcm(std::span<const std::uint8_t> bytes);

// Averages each whole interleaved frame into one sample, truncating toward zero.
// With fewer than two channels the input comes back as a copy.
std::vector<std::int16_t> to_mono(std::span<const std::int16_t> samples, std::uint16_t channels);

// Root-mean-square level where full scale is 1.0; 0.0 for no samples.
float rms(std::span<const std::int16_t> samples);

} // namespace parlox
