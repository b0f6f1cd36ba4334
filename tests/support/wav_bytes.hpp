#pragma once

// Hand-made WAV files, for tests that need headers a WAV writer would never produce.

#include "parlox/util/bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace parlox::test {

using Bytes = std::vector<std::uint8_t>;

// A chunk head declaring `declared` bytes, followed by `present` bytes of `fill`.
inline void put_chunk(Bytes& out, std::string_view id, std::uint32_t declared, std::size_t present,
                      std::uint8_t fill = 0) {
    append_tag(out, id);
    append_le32(out, declared);
    out.resize(out.size() + present, fill);
}

struct WavShape {
    std::uint32_t sample_rate = 1000;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    std::uint16_t block_align = 2;
    // Bytes a second as the header states it; by default rate x block align.
    std::optional<std::uint32_t> byte_rate;
    std::uint64_t frames = 10000;
    // Bytes of sample data present; by default all that the frames need.
    std::optional<std::uint64_t> present;
    // Changes the samples, so recordings differ in their fingerprint.
    std::uint8_t fill = 0;
};

// "RIFF", "WAVE" and a 16-byte PCM format chunk: chunks may follow.
inline Bytes wav_head(const WavShape& shape) {
    Bytes out;
    append_tag(out, "RIFF");
    append_le32(out, 0);
    append_tag(out, "WAVE");
    append_tag(out, "fmt ");
    append_le32(out, 16);
    append_le16(out, 1);
    append_le16(out, shape.channels);
    append_le32(out, shape.sample_rate);
    append_le32(out, shape.byte_rate.value_or(shape.sample_rate * shape.block_align));
    append_le16(out, shape.block_align);
    append_le16(out, shape.bits);
    return out;
}

// The head and a data chunk holding the frames.
inline Bytes make_wav(const WavShape& shape) {
    auto data_size = shape.frames * shape.channels * ((shape.bits + 7u) / 8u);
    auto out = wav_head(shape);
    put_chunk(out, "data", static_cast<std::uint32_t>(data_size), shape.present.value_or(data_size),
              shape.fill);
    return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace parlox::test
