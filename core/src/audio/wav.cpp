/*
 * Reads and writes 16-bit PCM WAV audio. Decoding takes the whole file in memory, walks its RIFF
 * chunks into a header record, checks that record field by field and then hands the samples out in
 * blocks of bytes behind a moving cursor. Writing goes through one buffered writer that puts out a
 * header with provisional lengths, counts the bytes it appends and seeks back at the end to fill
 * the lengths in. The one-shot function and the asynchronous sink both drive it in the order
 * create, write, finish, and finish gives up the file handle, so nothing may be written after it.
 */
#include "parlox/audio/wav.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/util/bytes.hpp"
#include "parlox/util/file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace parlox {

namespace {

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_extensible = 0xfffe;
constexpr std::size_t header_size = 44;
// The RIFF length (36 + data) must fit in 32 bits; keep whole samples.
constexpr std::uint64_t max_data_bytes = (0xffffffffULL - 36) & ~1ULL;

// Tail of KSDATAFORMAT_SUBTYPE_PCM after its leading 16-bit format tag.
constexpr std::array<std::uint8_t, 14> pcm_subformat_tail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::string last_error_text() {
    // Read before anything else here can change errno. Callers pass this text to fail() while
    // their file handle is still alive, so the fclose in its deleter runs too late to replace the
    // error.
    int error = errno;
    if (error == 0)
        return "未知错误";
    return std::generic_category().message(error);
}

// Drops the result of fclose, so it serves only the paths that are already failing; finish()
// releases the handle and checks the close itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(std::filesystem::path const& path, char const* mode) {
    // Cleared so that a failure which sets no errno is not reported with the text of some earlier,
    // unrelated error.
    errno = 0;
    return FileHandle(open_c_file(path, mode));
}

std::unexpected<std::string> damaged(std::string_view detail) {
    return fail("WAV 文件已损坏：" + std::string(detail));
}

Status create_parent_folders(std::filesystem::path const& path) {
    auto parent = path.parent_path();
    // A bare file name such as out.wav has no parent, so there is nothing to create.
    if (parent.empty())
        return {};
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return fail("创建目录失败：" + error.message());
    return {};
}

} // namespace

// Returns nullopt only when the RIFF/WAVE tags are absent. Later damage still yields a header,
// with cut_short set or chunks left empty, and the caller decides what to make of it.
std::optional<WavHeader> read_wav_header(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !has_tag(file, 0, "RIFF") || !has_tag(file, 8, "WAVE"))
        return std::nullopt;
    WavHeader header;
    std::uint64_t at = 12;
    // The subtraction cannot wrap: at starts at 12 in a file of at least 12 bytes, and the loop is
    // left as soon as at passes the end.
    while ((!header.format_chunk || !header.data) && file.size() - at >= 8) {
        RiffChunk chunk{at, read_le32(file, at + 4)};
        if (has_tag(file, at, "fmt ") && (!header.format_chunk || !header.data)) {
            header.format_chunk = chunk;
            // A second fmt chunk ahead of the data replaces the first; without the reset, one too
            // short to parse would keep the fields of its predecessor.
            header.format.reset();
            if (file.size() - chunk.body() >= 16)
                header.format = WavFormat{
                    .tag = read_le16(file, chunk.body()),
                    .channels = read_le16(file, chunk.body() + 2),
                    .sample_rate = read_le32(file, chunk.body() + 4),
                    .byte_rate = read_le32(file, chunk.body() + 8),
                    .block_align = read_le16(file, chunk.body() + 12),
                    .bits_per_sample = read_le16(file, chunk.body() + 14),
                };
        } else if (has_tag(file, at, "data") && !header.data) {
            header.data = chunk;
        }
        // Compares against the bytes that remain rather than trusting the declared length. The
        // chunk keeps that length in the header, so it must not be used to slice the file while
        // cut_short is set.
        if (chunk.size > file.size() - chunk.body()) {
            header.cut_short = true;
            break;
        }
        // Chunks are padded to an even length: a size of 5 advances 6 bytes past the body. If the
        // final pad byte is absent, at lands one past the end and the walk stops without marking
        // the file as cut short.
        at = chunk.body() + chunk.size + (chunk.size & 1U);
        if (at > file.size())
            break;
    }
    return header;
}

// Writes the canonical 44-byte header up front and patches its lengths when finished.
class WavWriter {
public:
    // Errors carry the bare system text; callers put their own message around it.
    static Result<std::unique_ptr<WavWriter>> create(std::filesystem::path const& path,
                                                     std::uint32_t sample_rate) {
        auto file = open_file(path, "wb");
        if (!file)
            return fail(last_error_text());
        // Has to come before the first write, since setvbuf may only be used on a stream that has
        // seen no other operation.
        std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 16);

        std::vector<std::uint8_t> header;
        header.reserve(header_size);
        append_tag(header, "RIFF");
        // Length for a file without samples: the 44 header bytes less the 8 taken by the RIFF tag
        // and this field. finish() overwrites it at offset 4, and the data length at offset 40.
        append_le32(header, 36);
        append_tag(header, "WAVEfmt ");
        append_le32(header, 16);
        append_le16(header, format_pcm);
        append_le16(header, 1);
        append_le32(header, sample_rate);
        // Bytes per second for one channel of two-byte samples, so 16000 Hz gives 32000.
        append_le32(header, sample_rate * 2);
        append_le16(header, 2);
        append_le16(header, 16);
        append_tag(header, "data");
        append_le32(header, 0);
        errno = 0;
        if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
            return fail(last_error_text());
        return std::unique_ptr<WavWriter>(new WavWriter(std::move(file)));
    }

    // The deleted copy operations also suppress the implicit moves, which is why a writer is
    // handed around in a unique_ptr.
    WavWriter(WavWriter const&) = delete;
    WavWriter& operator=(WavWriter const&) = delete;

    // A writer dropped without finish() still gets its lengths filled in, but any error is lost.
    // After finish() the handle is null and nothing happens here.
    ~WavWriter() {
        if (m_file)
            (void)finish();
    }

    Status write(std::span<const std::int16_t> samples) {
        if (samples.empty())
            return {};
        // Counted in samples so that no multiplication can overflow. The total never exceeds the
        // maximum, so the subtraction cannot wrap, and a block that would not fit is refused
        // whole.
        if (samples.size() > (max_data_bytes - m_data_bytes) / 2)
            return fail("超出 WAV 文件 4 GiB 的大小上限");
        auto bytes = pcm_to_bytes(samples);
        errno = 0;
        std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), m_file.get());
        // Whatever made it out stays counted, so the header matches the samples kept.
        m_data_bytes += written & ~std::size_t{1};
        if (written != bytes.size())
            return fail(last_error_text());
        return {};
    }

    // Fills in the RIFF and data lengths and closes the file.
    Status finish() {
        // Takes the handle out first, so every outcome leaves the writer closed and the destructor
        // idle. Call it once only, as a second call would hand a null stream to stdio.
        auto file = std::move(m_file);
        std::vector<std::uint8_t> riff_length;
        std::vector<std::uint8_t> data_length;
        // The limit enforced in write() keeps both casts lossless. With 100 samples the fields
        // become 236 and 200.
        append_le32(riff_length, static_cast<std::uint32_t>(36 + m_data_bytes));
        append_le32(data_length, static_cast<std::uint32_t>(m_data_bytes));
        errno = 0;
        // The first flush brings out errors from samples still in the buffer before the header is
        // made to vouch for them.
        if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 4, SEEK_SET) != 0 ||
            std::fwrite(riff_length.data(), 1, 4, file.get()) != 4 ||
            std::fseek(file.get(), 40, SEEK_SET) != 0 ||
            std::fwrite(data_length.data(), 1, 4, file.get()) != 4 || std::fflush(file.get()) != 0)
            return fail(last_error_text());
        // Released before closing so the deleter does not close the stream again, and checked
        // because closing can itself report a failed write.
        if (std::fclose(file.release()) != 0)
            return fail(last_error_text());
        return {};
    }

private:
    explicit WavWriter(FileHandle file) : m_file(std::move(file)) {}

    FileHandle m_file;
    std::uint64_t m_data_bytes = 0;
};

Status write_pcm_wav(std::filesystem::path const& path, std::uint32_t sample_rate,
                     std::span<const std::int16_t> samples) {
    if (auto folders = create_parent_folders(path); !folders)
        return folders;
    auto writer = WavWriter::create(path, sample_rate);
    if (!writer)
        return fail("创建 WAV 失败：" + writer.error());
    // On failure the writer's destructor still completes the header, so the file stays on disk
    // with the samples that were written.
    if (auto written = (*writer)->write(samples); !written)
        return fail("写样本失败：" + written.error());
    if (auto finished = (*writer)->finish(); !finished)
        return fail("收尾 WAV 失败：" + finished.error());
    return {};
}

Result<WavFileSource> WavFileSource::open(std::filesystem::path const& path) {
    auto bytes = read_file(path, max_file_bytes);
    if (!bytes)
        return fail("打开 WAV 失败：" + bytes.error().reason);
    // The decoder converts the samples into a vector of its own, so the result does not refer to
    // this local buffer.
    return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

Result<WavFileSource> WavFileSource::decode(std::span<const std::uint8_t> file) {
    if (file.size() < 12)
        return damaged("文件头不完整");
    auto header = read_wav_header(file);
    if (!header)
        return fail("不是 RIFF/WAVE 文件");
    // Every chunk up to both is whole, the data included.
    if (header->cut_short)
        return damaged("块长度超出文件末尾");
    if (!header->format_chunk)
        return damaged("缺少 fmt 块");
    if (!header->data)
        return damaged("缺少 data 块");

    auto fmt = file.subspan(header->format_chunk->body(), header->format_chunk->size);
    if (fmt.size() < 16)
        return damaged("fmt 块过短");
    // The format is present at this point: the chunk lies wholly inside the file and holds at
    // least 16 bytes, which is the condition under which it was filled in.
    auto format = *header->format;
    auto tag = format.tag;
    // The extensible layout keeps the real format tag at offset 24, as the first two of 16
    // identifier bytes, hence the minimum of 40. If the other 14 bytes do not match, the tag
    // becomes 0 and the check below rejects it.
    if (tag == format_extensible) {
        if (fmt.size() < 40)
            return damaged("fmt 块过短");
        tag = read_le16(fmt, 24);
        if (!std::equal(pcm_subformat_tail.begin(), pcm_subformat_tail.end(), fmt.begin() + 26))
            tag = 0;
    }
    if (tag != format_pcm || format.bits_per_sample != 16)
        return fail("不支持的 WAV 格式：仅支持 16 位整数 PCM");
    if (format.channels == 0)
        return damaged("声道数为 0");
    if (format.sample_rate == 0)
        return damaged("采样率为 0");
    // The product is computed as int and does not wrap at 16 bits: 40000 channels give 80000,
    // which no block_align can equal.
    if (format.block_align != format.channels * 2)
        return damaged("块对齐与声道数不符");

    auto data = file.subspan(header->data->body(), header->data->size);
    return WavFileSource(bytes_to_pcm(data), format.sample_rate, format.channels);
}

// Blocks default to 10 ms, so 16000 Hz gives 160 frames. Rates under 100 Hz would give 0, which
// would read as the end of the stream, so the minimum is 1.
WavFileSource::WavFileSource(std::vector<std::int16_t> samples, std::uint32_t sample_rate,
                             std::uint16_t channels)
    : m_samples(std::move(samples)), m_block_frames(std::max<std::size_t>(sample_rate / 100, 1)),
      m_sample_rate(sample_rate), m_channels(channels) {}

WavFileSource WavFileSource::with_block_frames(std::size_t frames) && {
    m_block_frames = std::max<std::size_t>(frames, 1);
    return std::move(*this);
}

Task<std::optional<std::vector<std::uint8_t>>> WavFileSource::next_block() {
    co_return take_block();
}

Task<void> WavFileSource::close() {
    co_return;
}

// Stereo at 16000 Hz with 500 samples yields 160 frames (640 bytes), then the remaining 90 frames
// (360 bytes), then nullopt.
std::optional<std::vector<std::uint8_t>> WavFileSource::take_block() {
    if (m_channels == 0)
        return std::nullopt;
    std::size_t whole_frames = (m_samples.size() - m_next) / m_channels;
    std::size_t frames = std::min(m_block_frames, whole_frames);
    if (frames == 0) {
        // Only an incomplete frame, if anything, is left: the stream has ended.
        m_next = m_samples.size();
        return std::nullopt;
    }
    auto block = std::span(m_samples).subspan(m_next, frames * m_channels);
    m_next += block.size();
    // Skips an incomplete last frame together with the final block: of 7 stereo samples 6 are
    // returned and the cursor moves on to 7.
    if (m_samples.size() - m_next < m_channels)
        m_next = m_samples.size();
    return pcm_to_bytes(block);
}

Result<WavFileSink> WavFileSink::create(std::filesystem::path const& path,
                                        std::uint32_t sample_rate) {
    if (auto folders = create_parent_folders(path); !folders)
        return fail(folders.error());
    auto writer = WavWriter::create(path, sample_rate);
    if (!writer)
        return fail("创建 WAV 失败：" + writer.error());
    return WavFileSink(std::move(*writer), sample_rate);
}

WavFileSink::WavFileSink(std::unique_ptr<WavWriter> writer, std::uint32_t sample_rate)
    : m_writer(std::move(writer)), m_sample_rate(sample_rate) {}

// Defaulted here, where WavWriter is a complete type, as destroying the unique_ptr requires. A
// moved-from sink has no writer and reports itself closed.
WavFileSink::WavFileSink(WavFileSink&&) noexcept = default;
WavFileSink& WavFileSink::operator=(WavFileSink&&) noexcept = default;
WavFileSink::~WavFileSink() = default;

Task<Status> WavFileSink::write(std::span<const std::int16_t> samples) {
    if (!m_writer)
        co_return fail("WAV 已关闭");
    if (auto written = m_writer->write(samples); !written)
        co_return fail("写 WAV 失败：" + written.error());
    // Counts only blocks written in full; after a failed write the file may hold samples that are
    // missing from this total.
    m_samples_written += samples.size();
    co_return Status{};
}

Task<Status> WavFileSink::close() {
    // Moving the writer out first makes a repeated close succeed without effect, even when the
    // first one failed.
    auto writer = std::move(m_writer);
    if (!writer)
        co_return Status{};
    if (auto finished = writer->finish(); !finished)
        co_return fail("收尾 WAV 失败：" + finished.error());
    co_return Status{};
}

} // namespace parlox
