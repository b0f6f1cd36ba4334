#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace parlox::voice {

// A recording picked for cloning: a regular, non-empty ".wav" file of at most 20 MiB,
// read in full. The file is opened without following a symbolic link and without
// waiting, so a FIFO or a device picked in the dialog is refused instead of blocking.
Result<std::vector<std::uint8_t>> read_sample(const std::filesystem::path& path);

// The recording's WAV header is sound, it lasts 10 seconds to 5 minutes, and all the
// sample data it declares is there.
Status check_wav_sample(std::span<const std::uint8_t> bytes);

} // namespace parlox::voice
