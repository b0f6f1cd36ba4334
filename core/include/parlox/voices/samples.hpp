#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace parlox::voices {

// The largest sample file read whole (fingerprint, length): as large as any WAV file the
// program reads, so an endless file such as a device is refused rather than read forever.
inline constexpr std::size_t max_sample_file_bytes = std::size_t{512} << 20;

// A rough length of a sample in whole seconds: the data chunk over the format's byte rate,
// or the byte count over 16000 when the file says nothing usable. A WAV file without a
// data chunk lasts 0 seconds.
std::uint64_t estimate_duration_seconds(std::span<const std::uint8_t> file);
// Nothing when the file cannot be read or is larger than `max_sample_file_bytes`.
std::optional<std::uint64_t> estimate_duration_seconds(const std::filesystem::path& path);

} // namespace parlox::voices
