#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace parlox::voices {

// "RIFF" at offset 0 and "WAVE" at offset 8.
bool is_riff_wave(std::span<const std::uint8_t> bytes);

// One chunk head of a RIFF file. Offsets are 64-bit, so sizes near 4 GiB never wrap.
struct RiffChunk {
    std::uint64_t offset = 0; // of the head
    std::string_view id;      // four bytes, pointing into the file's bytes
    std::uint32_t size = 0;   // as declared; may run past the end of the file

    std::uint64_t body() const { return offset + 8; }
    // Where the next chunk starts: after the body and its pad byte when the size is odd.
    std::uint64_t next() const { return body() + size + (size & 1U); }
};

// The chunk whose head starts at `offset`, when all eight bytes of the head are there.
// Walk a file with: for (auto c = riff_chunk_at(b, 12); c; c = riff_chunk_at(b, c->next()))
std::optional<RiffChunk> riff_chunk_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);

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
