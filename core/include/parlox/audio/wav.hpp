#pragma once

#include "parlox/audio/audio_io.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace parlox {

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
