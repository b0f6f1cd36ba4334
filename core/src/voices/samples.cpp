#include "parlox/voices/samples.hpp"

#include "parlox/audio/wav.hpp"
#include "parlox/util/file.hpp"

namespace parlox::voices {

namespace {

// Without a usable header a sample is taken as 16 kB a second.
constexpr std::uint64_t fallback_byte_rate = 16000;
constexpr std::uint64_t riff_header_size = 44;

} // namespace

std::uint64_t estimate_duration_seconds(std::span<const std::uint8_t> file) {
    const std::uint64_t fallback = file.size() / fallback_byte_rate;
    auto header = file.size() < riff_header_size ? std::nullopt : read_wav_header(file);
    if (!header)
        return fallback;
    // The byte rate counts only from a format chunk before the data with 28 bytes from its
    // start, and a zero one (a damaged or compressed header) counts as none, never a division.
    const auto& format = header->format_chunk;
    const auto& data = header->data;
    std::uint64_t byte_rate = 0;
    if (format && header->format && file.size() - format->offset >= 28 &&
        (!data || format->offset < data->offset))
        byte_rate = header->format->byte_rate;
    if (data)
        return byte_rate == 0 ? fallback : data->size / byte_rate;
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
