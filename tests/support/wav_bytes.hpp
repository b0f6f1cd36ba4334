#pragma once

// Hand-made WAV files, for tests that need headers a WAV writer would never produce.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace parlox::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xff));
}

inline void put_tag(Bytes& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

// A chunk head declaring `declared` bytes, followed by `present` bytes of `fill`.
inline void put_chunk(Bytes& out, std::string_view id, std::uint32_t declared, std::size_t present,
                      std::uint8_t fill = 0) {
    put_tag(out, id);
    put_u32(out, declared);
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
    put_tag(out, "RIFF");
    put_u32(out, 0);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, shape.channels);
    put_u32(out, shape.sample_rate);
    put_u32(out, shape.byte_rate.value_or(shape.sample_rate * shape.block_align));
    put_u16(out, shape.block_align);
    put_u16(out, shape.bits);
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
