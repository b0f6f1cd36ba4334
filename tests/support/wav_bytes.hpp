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

// One chunk with its pad byte. `declared` overrides the size its head states, for a chunk
// that lies about its size or is cut short; it then gets no pad byte.
inline Bytes chunk(std::string_view id, const Bytes& body,
                   std::optional<std::uint32_t> declared = {}) {
    Bytes out;
    append_tag(out, id);
    append_le32(out, declared.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (!declared && body.size() % 2)
        out.push_back(0);
    return out;
}

// The chunks behind a RIFF head whose size counts them.
inline Bytes riff(const std::vector<Bytes>& chunks, std::string_view magic = "RIFF",
                  std::string_view form = "WAVE") {
    Bytes body;
    append_tag(body, form);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    append_tag(out, magic);
    append_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct WavShape {
    std::uint16_t format = 1;
    std::uint32_t sample_rate = 1000;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    // By default channels x bytes a sample.
    std::optional<std::uint16_t> block_align;
    // Bytes a second as the header states it; by default rate x block align.
    std::optional<std::uint32_t> byte_rate;
    std::uint64_t frames = 10000;
    // Bytes of sample data present; by default all that the frames need.
    std::optional<std::uint64_t> present;
    // Changes the samples, so recordings differ in their fingerprint.
    std::uint8_t fill = 0;
};

// The 16 bytes of a format chunk's fields.
inline Bytes fmt_body(const WavShape& shape) {
    auto align = shape.block_align.value_or(
        static_cast<std::uint16_t>(shape.channels * ((shape.bits + 7u) / 8u)));
    Bytes out;
    append_le16(out, shape.format);
    append_le16(out, shape.channels);
    append_le32(out, shape.sample_rate);
    append_le32(out, shape.byte_rate.value_or(shape.sample_rate * align));
    append_le16(out, align);
    append_le16(out, shape.bits);
    return out;
}

inline Bytes fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits) {
    return fmt_body({.format = format, .sample_rate = rate, .channels = channels, .bits = bits});
}

// A format chunk of the extensible kind at 48 kHz, whose subformat GUID is PCM's but for
// its leading tag.
inline Bytes extensible_body(std::uint16_t subformat, std::uint16_t channels, std::uint16_t bits) {
    Bytes out = fmt_body(0xfffe, channels, 48000, bits);
    append_le16(out, 22);
    append_le16(out, bits);
    append_le32(out, channels == 2 ? 3 : 4);
    append_le16(out, subformat);
    const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                        0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A format chunk and a data chunk holding the frames.
inline Bytes make_wav(const WavShape& shape) {
    auto data_size = shape.frames * shape.channels * ((shape.bits + 7u) / 8u);
    auto present = shape.present.value_or(data_size);
    return riff({chunk("fmt ", fmt_body(shape)),
                 chunk("data", Bytes(present, shape.fill), static_cast<std::uint32_t>(data_size))});
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace parlox::test
