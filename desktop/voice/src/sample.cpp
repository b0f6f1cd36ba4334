/*
 * Loads a picked recording into memory and judges it from its WAV header, without decoding any
 * audio. The two steps are separate calls: read_sample() limits the name, kind and size of the
 * file, and check_wav_sample() then looks at the bytes it returned.
 */
#include "parlox/voice/sample.hpp"

#include "parlox/audio/wav.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"
#include "parlox/voices/samples.hpp"
#include "parlox/voices/voice_manager.hpp"

namespace parlox::voice {

namespace {

constexpr std::uint64_t min_seconds = 10;
constexpr std::uint64_t max_seconds = 300;
constexpr std::string_view not_a_sample = "请选择不超过 20 MB 的非空 WAV 文件";

// The format chunk and the data chunk after it, as the header up to the sample data.
struct SampleHeader {
    WavFormat format;
    RiffChunk data;
};

// Yields nothing unless both chunks are present, the format chunk has at least the 16 bytes of the
// basic PCM fields, and it comes before the data.
std::optional<SampleHeader> read_header(std::span<const std::uint8_t> bytes) {
    auto header = read_wav_header(bytes);
    if (!header || !header->format || !header->data || header->format_chunk->size < 16 ||
        header->format_chunk->offset > header->data->offset)
        return std::nullopt;
    return SampleHeader{*header->format, *header->data};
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
        // These two keep the system's reason in the message; the cases above have fixed texts.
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
    const auto& format = header->format;
    // Compressed formats declare zero bits or a zero block size; neither may divide.
    std::uint64_t sample_bytes = (format.bits_per_sample + 7U) / 8U;
    if (format.sample_rate == 0 || format.channels == 0 || sample_bytes == 0 ||
        format.block_align == 0)
        return fail("WAV 音频参数无效");
    // Whole frames only, as the divisions round down. With 16-bit mono at 16000 Hz, 320000 bytes
    // give 160000 frames, exactly 10 seconds, which is accepted.
    std::uint64_t frames = header->data.size / sample_bytes / format.channels;
    std::uint64_t rate = format.sample_rate;
    if (frames < min_seconds * rate || frames > max_seconds * rate)
        return fail("录音时长须为 10 秒至 5 分钟");
    // The length above came from the size the header declares, so a recording cut short passes
    // that test and is caught here.
    if (header->data.size > bytes.size() - header->data.body())
        return fail("WAV 音频数据不完整");
    return {};
}

} // namespace parlox::voice
