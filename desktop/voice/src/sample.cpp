#include "parlox/voice/sample.hpp"

#include "parlox/util/ascii.hpp"
#include "parlox/util/bytes.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"
#include "parlox/voices/samples.hpp"
#include "parlox/voices/voice_manager.hpp"

namespace parlox::voice {

namespace {

constexpr std::uint64_t min_seconds = 10;
constexpr std::uint64_t max_seconds = 300;
constexpr std::string_view not_a_sample = "请选择不超过 20 MB 的非空 WAV 文件";

struct WavHeader {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint64_t data_offset = 0;
    std::uint32_t data_size = 0; // as declared
};

// The header up to the start of the sample data: a format chunk with all its fields, then
// the data chunk.
std::optional<WavHeader> read_header(std::span<const std::uint8_t> bytes) {
    if (!voices::is_riff_wave(bytes))
        return std::nullopt;
    std::optional<WavHeader> header;
    for (auto chunk = voices::riff_chunk_at(bytes, 12); chunk;
         chunk = voices::riff_chunk_at(bytes, chunk->next())) {
        if (chunk->id == "fmt ") {
            if (chunk->size < 16 || bytes.size() - chunk->body() < 16)
                return std::nullopt;
            header = WavHeader{
                .channels = read_le16(bytes, chunk->body() + 2),
                .sample_rate = read_le32(bytes, chunk->body() + 4),
                .block_align = read_le16(bytes, chunk->body() + 12),
                .bits_per_sample = read_le16(bytes, chunk->body() + 14),
            };
        } else if (chunk->id == "data") {
            if (!header)
                return std::nullopt;
            header->data_offset = chunk->body();
            header->data_size = chunk->size;
            return header;
        }
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<std::uint8_t>> read_sample(const std::filesystem::path& path) {
    if (!equals_ascii_ci(path_to_utf8(path.extension()), ".wav"))
        return fail("请选择 WAV 录音文件");
    auto bytes = read_picked_file(path, voices::max_sample_bytes);
    if (!bytes) {
        switch (bytes.error().kind) {
        case ReadError::Kind::NotAFile:
        case ReadError::Kind::TooLarge:
            return fail(std::string(not_a_sample));
        case ReadError::Kind::Grew:
            return fail("录音超过 20 MB");
        case ReadError::Kind::Missing:
        case ReadError::Kind::System:
            break;
        }
        return fail("无法读取录音：" + bytes.error().reason);
    }
    if (bytes->empty())
        return fail(std::string(not_a_sample));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Status check_wav_sample(std::span<const std::uint8_t> bytes) {
    auto header = read_header(bytes);
    if (!header)
        return fail("WAV 文件格式无效");
    // Compressed formats declare zero bits or a zero block size; neither may divide.
    std::uint64_t sample_bytes = (header->bits_per_sample + 7U) / 8U;
    if (header->sample_rate == 0 || header->channels == 0 || sample_bytes == 0 ||
        header->block_align == 0)
        return fail("WAV 音频参数无效");
    std::uint64_t frames = header->data_size / sample_bytes / header->channels;
    std::uint64_t rate = header->sample_rate;
    if (frames < min_seconds * rate || frames > max_seconds * rate)
        return fail("录音时长须为 10 秒至 5 分钟");
    if (header->data_size > bytes.size() - header->data_offset)
        return fail("WAV 音频数据不完整");
    return {};
}

} // namespace parlox::voice
