/*
 * Walks the chunks of a WAVE file to estimate how long a recording lasts, without decoding the
 * sound. The format chunk supplies the bytes per second and the data chunk the number of bytes;
 * other files get a rough guess from their size.
 */
#include "parlox/voices/samples.hpp"

#include "parlox/util/bytes.hpp"
#include "parlox/util/file.hpp"

namespace parlox::voices {

namespace {

// Without a usable header a sample is taken as 16 kB a second.
constexpr std::uint64_t fallback_byte_rate = 16000;
constexpr std::uint64_t riff_header_size = 44;

} // namespace

bool is_riff_wave(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && has_tag(bytes, 0, "RIFF") && has_tag(bytes, 8, "WAVE");
}

std::optional<RiffChunk> riff_chunk_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    // The first test keeps the subtraction from wrapping around when the offset lies past the end.
    if (offset > bytes.size() || bytes.size() - offset < 8)
        return std::nullopt;
    return RiffChunk{
        .offset = offset,
        .id = std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), 4),
        .size = read_le32(bytes, offset + 4),
    };
}

std::uint64_t estimate_duration_seconds(std::span<const std::uint8_t> file) {
    const std::uint64_t fallback = file.size() / fallback_byte_rate;
    if (file.size() < riff_header_size || !is_riff_wave(file))
        return fallback;
    // A zero byte rate (a damaged or compressed header) counts as none, never a division.
    std::uint64_t byte_rate = 0;
    for (auto chunk = riff_chunk_at(file, 12); chunk; chunk = riff_chunk_at(file, chunk->next())) {
        // Eight bytes of chunk header and eight of format fields come before the byte rate.
        if (chunk->id == "fmt " && file.size() - chunk->offset >= 28)
            byte_rate = read_le32(file, chunk->offset + 16);
        // Uses the size the chunk declares: 96000 bytes at 32000 a second give 3, and fractions
        // are dropped. A data chunk ahead of the format chunk finds no rate and falls back.
        if (chunk->id == "data")
            return byte_rate == 0 ? fallback : chunk->size / byte_rate;
    }
    return byte_rate == 0 ? fallback : 0;
}

std::optional<std::uint64_t> estimate_duration_seconds(const std::filesystem::path& path) {
    auto bytes = read_file(path, max_sample_file_bytes);
    if (!bytes)
        return std::nullopt;
    return estimate_duration_seconds(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

} // namespace parlox::voices
