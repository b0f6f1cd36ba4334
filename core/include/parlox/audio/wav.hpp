#pragma once

#include "parlox/audio/audio_io.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace parlox {

// One chunk of a RIFF file. Offsets are 64-bit, so sizes near 4 GiB never wrap.
struct RiffChunk {
    std::uint64_t offset = 0; // of its head
    std::uint32_t size = 0;   // as declared; may run past the end of the file

    std::uint64_t body() const { return offset + 8; }
    bool operator==(const RiffChunk&) const = default;
};

// The fields every format chunk starts with.
struct WavFormat {
    std::uint16_t tag = 0; // 1: integer PCM; 0xfffe: extensible, the real tag further in
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;

    bool operator==(const WavFormat&) const = default;
};

// What a WAV file's head says, before anything judges it: the first "data" chunk and the
// format chunk that describes it, the last one before it (or else the first one after it).
struct WavHeader {
    std::optional<RiffChunk> format_chunk;
    std::optional<WavFormat> format; // the chunk's fields, when the file holds their 16 bytes
    std::optional<RiffChunk> data;
    // The walk met a chunk, the last one it read, that declares more than the file holds.
    bool cut_short = false;
};

// Walks the chunks from offset 12 (odd sizes carry a pad byte) until both are found or no
// whole chunk head is left. Nothing when the file does not start with "RIFF" and "WAVE".
std::optional<WavHeader> read_wav_header(std::span<const std::uint8_t> file);

// Saves mono samples as a 16-bit PCM WAV file, creating missing folders on the way.
Status write_pcm_wav(std::filesystem::path const& path, std::uint32_t sample_rate,
                     std::span<const std::int16_t> samples);

// Replays the decoded samples of a 16-bit PCM WAV file block by block.
class WavFileSource final : public AudioSource {
public:
    // Over three quarters of an hour at 48 kHz stereo: the whole file is held in memory.
    static constexpr std::size_t max_file_bytes = std::size_t{512} << 20;

    // Reads and decodes a whole file. Accepts integer PCM of 16 bits, plain or in the
    // extensible format; anything else, a larger file, or something that is not a regular
    // file, is refused with a message, never a crash or an endless read.
    static Result<WavFileSource> open(std::filesystem::path const& path);
    static Result<WavFileSource> decode(std::span<const std::uint8_t> file);

    // Interleaved samples; blocks default to 10 ms of frames.
    WavFileSource(std::vector<std::int16_t> samples, std::uint32_t sample_rate,
                  std::uint16_t channels);

    // A frame count of 0 is taken as 1.
    WavFileSource with_block_frames(std::size_t frames) &&;
    std::size_t block_frames() const { return m_block_frames; }

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    std::uint16_t channels() const override { return m_channels; }
    // Whole frames only; a trailing incomplete frame is dropped and ends the stream.
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    Task<void> close() override;

private:
    std::optional<std::vector<std::uint8_t>> take_block();

    std::vector<std::int16_t> m_samples;
    std::size_t m_next = 0;
    std::size_t m_block_frames;
    std::uint32_t m_sample_rate;
    std::uint16_t m_channels;
};

class WavWriter;

// Streams mono samples into a 16-bit PCM WAV file; close() fills in the lengths.
class WavFileSink final : public AudioSink {
public:
    static Result<WavFileSink> create(std::filesystem::path const& path, std::uint32_t sample_rate);

    WavFileSink(WavFileSink&&) noexcept;
    WavFileSink& operator=(WavFileSink&&) noexcept;
    // A sink dropped without close() still finishes its file as well as it can.
    ~WavFileSink() override;

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    Task<Status> write(std::span<const std::int16_t> samples) override;
    Task<Status> close() override;

    std::uint64_t samples_written() const { return m_samples_written; }

private:
    WavFileSink(std::unique_ptr<WavWriter> writer, std::uint32_t sample_rate);

    std::unique_ptr<WavWriter> m_writer;
    std::uint64_t m_samples_written = 0;
    std::uint32_t m_sample_rate;
};

} // namespace parlox
