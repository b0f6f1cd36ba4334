/*
 * Tests writing, reading and parsing WAV files, both in memory and in a scratch folder on disk.
 * Expected files are assembled byte by byte from chunk helpers, so the writer is checked against
 * an independent layout, and the reader gets inputs the writer does not produce. Sources hand out
 * blocks until an empty result; sinks take samples until they are closed. The tasks these return
 * are driven to completion by run_task.
 */
#include "parlox/audio/wav.hpp"
#include "parlox/util/bytes.hpp"

#include "support/run_task.hpp"
#include "support/wav_bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace parlox {
namespace {

using test::Bytes;
using test::chunk;
using test::extensible_body;
using test::fmt_body;
using test::riff;
using test::run_task;
using Samples = std::vector<std::int16_t>;
namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class WavTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name tells leftovers apart, and the random number keeps two runs of the same
        // test at the same time out of each other's folder.
        m_dir = fs::temp_directory_path() / (std::string("parlox-wav-") + info->name() + "-" +
                                             std::to_string(std::random_device{}()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file that can't be opened yields no bytes, so a missing file shows up as a mismatch in the
    // caller's comparison.
    static Bytes read_bytes(fs::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

// Samples as they lie in a data chunk: two bytes each, low byte first. The cast keeps the bit
// pattern of negative values, so -2 becomes 0xfffe and is stored as fe ff.
Bytes pcm_data(Samples const& samples) {
    Bytes out;
    for (auto s : samples)
        append_le16(out, static_cast<std::uint16_t>(s));
    return out;
}

// Drains the source and returns the size of each block in bytes, not frames. It asks once more
// after the end, because a source must keep reporting the end and not start over.
std::vector<std::size_t> block_sizes(WavFileSource& source) {
    std::vector<std::size_t> sizes;
    while (auto block = run_task(source.next_block()))
        sizes.push_back(block->size());
    // The end is final.
    EXPECT_FALSE(run_task(source.next_block()));
    return sizes;
}

TEST_F(WavTest, WritesTheCanonicalMonoHeader) {
    // Neither "a" nor "b" exists yet, so the writer has to create the whole chain of parent
    // folders.
    auto path = m_dir / "a" / "b" / "out.wav";
    ASSERT_TRUE(write_pcm_wav(path, 16000, Samples{1, -2, 0x1234}));

    // Comparing the whole file also pins the chunk order, the sizes in the header and the absence
    // of extra chunks.
    Bytes const expected =
        riff({chunk("fmt ", fmt_body(1, 1, 16000, 16)), chunk("data", pcm_data({1, -2, 0x1234}))});
    EXPECT_EQ(read_bytes(path), expected);
}

TEST_F(WavTest, RoundTripsThroughTheSource) {
    struct Case {
        std::string name;
        std::uint32_t rate;
        Samples samples;
    };
    // The empty case still needs a complete header. The 4801 samples at 48000 Hz make ten blocks
    // of 480 and a last one of a single sample, so a lost remainder would show.
    std::vector<Case> const cases = {
        {"empty.wav", 24000, {}},
        {"tone.wav", 48000, Samples(4801, -12345)},
        {"deep/er/tone.wav", 44100, {32767, -32768, 0, 1}},
    };
    for (auto const& c : cases) {
        auto path = m_dir / c.name;
        ASSERT_TRUE(write_pcm_wav(path, c.rate, c.samples)) << c.name;
        // The header takes 44 bytes: 12 for the RIFF form, 8 + 16 for the fmt chunk and 8 for the
        // head of the data chunk. Each mono sample adds two.
        EXPECT_EQ(fs::file_size(path), 44 + 2 * c.samples.size());

        auto source = WavFileSource::open(path);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ(source->sample_rate(), c.rate);
        EXPECT_EQ(source->channels(), 1u);
        // The default block is 10 ms of sound: 480 frames at 48000 Hz, 441 at 44100 Hz.
        EXPECT_EQ(source->block_frames(), c.rate / 100);
        Bytes all;
        while (auto block = run_task(source->next_block()))
            all.insert(all.end(), block->begin(), block->end());
        EXPECT_EQ(all, pcm_data(c.samples)) << c.name;
        run_task(source->close());
    }
}

// A bare name has an empty parent path, and that must not be treated as a folder that can't be
// created.
TEST_F(WavTest, BareFileNameLandsInTheCurrentFolder) {
    auto previous = fs::current_path();
    fs::current_path(m_dir);
    auto status = write_pcm_wav("bare.wav", 8000, Samples{1});
    // The working folder belongs to the whole process, so it is restored before the first
    // assertion. A failed ASSERT returns at once and would leave later tests inside a folder that
    // TearDown removes.
    fs::current_path(previous);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(fs::exists(m_dir / "bare.wav"));
}

TEST_F(WavTest, WriteFailuresNameTheirStep) {
    { std::ofstream(m_dir / "plain-file") << "x"; }
    fs::create_directories(m_dir / "folder.wav");
    struct Case {
        fs::path path;
        std::string prefix;
    };
    // The first path runs through a regular file, so creating its parent folders fails. The second
    // has a valid parent but is itself a folder, so only opening it for writing fails.
    std::vector<Case> const cases = {
        {m_dir / "plain-file" / "sub" / "out.wav", "创建目录失败："},
        {m_dir / "folder.wav", "创建 WAV 失败："},
    };
    for (auto const& c : cases) {
        auto status = write_pcm_wav(c.path, 16000, Samples{1, 2});
        ASSERT_FALSE(status) << c.path;
        EXPECT_TRUE(status.error().starts_with(c.prefix)) << status.error();
        EXPECT_GT(status.error().size(), c.prefix.size()) << "the system's reason follows";

        // The streaming sink must fail at the same steps with the same prefixes as the one-call
        // writer.
        auto sink = WavFileSink::create(c.path, 16000);
        ASSERT_FALSE(sink);
        EXPECT_TRUE(sink.error().starts_with(c.prefix)) << sink.error();
    }
}

TEST_F(WavTest, SourceYieldsWholeFrameBlocks) {
    struct Case {
        std::size_t samples;
        std::uint16_t channels;
        std::size_t block_frames;
        std::vector<std::size_t> sizes;
    };
    // Sizes are in bytes: 10 samples in 2 channels are 5 frames of 4 bytes, which in blocks of 2
    // frames gives 8, 8 and 4. A single sample in 2 channels holds no whole frame, so it yields no
    // block.
    std::vector<Case> const cases = {
        {10, 2, 2, {8, 8, 4}}, {5, 2, 4, {8}},       // the fifth sample is half a frame
        {5, 2, 1, {4, 4}},     {3, 1, 0, {2, 2, 2}}, // 0 frames per block behaves as 1
        {0, 1, 4, {}},         {1, 2, 4, {}},
        {6, 0, 4, {}}, // no channels: nothing to replay
    };
    for (auto const& c : cases) {
        Samples samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(i + 1);
        auto source = WavFileSource(samples, 16000, c.channels).with_block_frames(c.block_frames);
        EXPECT_EQ(block_sizes(source), c.sizes)
            << c.samples << " samples, " << c.channels << " channels, " << c.block_frames;
    }

    // Checks the content as well as the sizes: low byte first, with the short last block neither
    // padded nor dropped.
    auto source = WavFileSource(Samples{1, -2, 3}, 16000, 1).with_block_frames(2);
    EXPECT_EQ(*run_task(source.next_block()), (Bytes{0x01, 0x00, 0xfe, 0xff}));
    EXPECT_EQ(*run_task(source.next_block()), (Bytes{0x03, 0x00}));
}

TEST_F(WavTest, DecodesWellFormedVariants) {
    Samples const stereo = {1, -1, 2, -2, 3, -3};
    struct Case {
        std::string name;
        Bytes file;
        std::uint16_t channels;
        Samples samples;
    };
    // Chunks start at even offsets. The 5-byte LIST body starts at 20 and ends at 25, so one pad
    // byte follows and the fmt chunk begins at 26. A reader that skipped the pad would take every
    // later head one byte off.
    std::vector<Case> const cases = {
        {"list before fmt, odd chunk padded",
         riff({chunk("LIST", Bytes(5, 'x')), chunk("fmt ", fmt_body(1, 2, 48000, 16)),
               chunk("data", pcm_data(stereo))}),
         2, stereo},
        {"data before fmt, trailing chunk ignored",
         riff({chunk("data", pcm_data({7, 8})), chunk("fmt ", fmt_body(1, 1, 48000, 16)),
               chunk("junk", Bytes(3, 0))}),
         1,
         {7, 8}},
        {"extensible pcm",
         riff({chunk("fmt ", extensible_body(1, 2, 16)), chunk("data", pcm_data(stereo))}), 2,
         stereo},
        {"odd data length drops the last byte",
         riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)), chunk("data", Bytes{1, 0, 2, 0, 3})}),
         1,
         {1, 2}},
    };
    for (auto const& c : cases) {
        auto source = WavFileSource::decode(c.file);
        ASSERT_TRUE(source) << c.name << ": " << source.error();
        EXPECT_EQ(source->channels(), c.channels) << c.name;
        EXPECT_EQ(source->sample_rate(), 48000u) << c.name;
        // Joining the blocks keeps the comparison independent of where the source splits them.
        Bytes all;
        while (auto block = run_task(source->next_block()))
            all.insert(all.end(), block->begin(), block->end());
        EXPECT_EQ(all, pcm_data(c.samples)) << c.name;
    }
}

TEST(WavHeader, FindsTheFormatAndTheDataWhereverTheyAre) {
    auto const fmt = chunk("fmt ", fmt_body(1, 2, 48000, 16));
    // The fields follow the order of the fmt body: format tag, channels, sample rate, bytes per
    // second (48000 * 4), bytes per frame (2 channels * 2) and bits per sample.
    WavFormat const stereo{1, 2, 48000, 192000, 4, 16};
    auto torn = riff({fmt, chunk("data", Bytes(2))});
    // A chunk head takes 8 bytes, so 7 can't form one. They count as the end of the list, not as a
    // chunk cut short.
    torn.resize(torn.size() + 7); // a torn head after the data
    auto torn_format = riff({fmt});
    // The form and the fmt head fill 20 bytes, so 30 leaves 10 of the 16 bytes of fields. The
    // chunk is still located, but its fields can't be read.
    torn_format.resize(30);
    struct Case {
        std::string name;
        Bytes file;
        std::optional<RiffChunk> format_chunk;
        std::optional<WavFormat> format;
        std::optional<RiffChunk> data;
        bool cut_short;
    };
    // A RiffChunk pairs the offset of the chunk's head with its declared body size, even when the
    // file holds less, as with 4000. In "data first", the head at 12, a 3-byte body and one pad
    // byte put LIST at 24 and fmt at 32. A chunk that runs past the end stops the walk, so a fmt
    // after it is not found.
    std::vector<Case> const cases = {
        {"in order, then a torn head", torn, RiffChunk{12, 16}, stereo, RiffChunk{36, 2}, false},
        {"data first", riff({chunk("data", Bytes(3)), chunk("LIST", {}), fmt}), RiffChunk{32, 16},
         stereo, RiffChunk{12, 3}, false},
        {"data past the end", riff({fmt, chunk("data", Bytes(2), 4000)}), RiffChunk{12, 16}, stereo,
         RiffChunk{36, 4000}, true},
        {"a chunk past the end first", riff({chunk("junk", {}, 100), fmt}), std::nullopt,
         std::nullopt, std::nullopt, true},
        {"fields cut short", torn_format, RiffChunk{12, 16}, std::nullopt, std::nullopt, true},
        {"nothing after the form", riff({}), std::nullopt, std::nullopt, std::nullopt, false},
        {"a second format before the data replaces the first",
         riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), fmt, chunk("data", Bytes(2))}),
         RiffChunk{36, 16}, stereo, RiffChunk{60, 2}, false},
    };
    for (auto const& c : cases) {
        auto header = read_wav_header(c.file);
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(header->format_chunk, c.format_chunk) << c.name;
        EXPECT_EQ(header->format, c.format) << c.name;
        EXPECT_EQ(header->data, c.data) << c.name;
        EXPECT_EQ(header->cut_short, c.cut_short) << c.name;
    }
    // No header at all comes back for a wrong magic or for fewer than the 12 bytes of the form.
    // The cases above got one even when chunks were absent or cut short.
    EXPECT_EQ(read_wav_header(riff({fmt}, "RIFX")), std::nullopt);
    EXPECT_EQ(read_wav_header(Bytes(11, 0)), std::nullopt);
}

TEST_F(WavTest, MalformedFilesAreRefusedWithAReason) {
    auto const good_fmt = chunk("fmt ", fmt_body(1, 1, 16000, 16));
    auto const good_data = chunk("data", pcm_data({1, 2, 3, 4}));
    auto const good = riff({good_fmt, good_data});
    std::string const unsupported = "不支持的 WAV 格式：仅支持 16 位整数 PCM";

    Bytes misaligned_fmt = fmt_body(1, 2, 16000, 16);
    // Byte 12 of the fmt body is the low byte of the frame size. Two 16-bit channels need 4, so 2
    // contradicts the other fields.
    misaligned_fmt[12] = 2;

    struct Case {
        std::string name;
        Bytes file;
        std::string error;
    };
    // Each file is meant to break one rule so that its message is unambiguous. With a declared
    // length of 0xffffffff, the body at 44 would end at 43 if the sum were kept in 32 bits, and
    // the overrun would go unnoticed. When both chunks are missing, the fmt chunk is the one
    // reported.
    std::vector<Case> const cases = {
        {"empty", {}, "WAV 文件已损坏：文件头不完整"},
        {"truncated header", Bytes(good.begin(), good.begin() + 10),
         "WAV 文件已损坏：文件头不完整"},
        {"truncated inside fmt", Bytes(good.begin(), good.begin() + 30),
         "WAV 文件已损坏：块长度超出文件末尾"},
        {"wrong magic", riff({good_fmt, good_data}, "RIFX"), "不是 RIFF/WAVE 文件"},
        {"wrong form", riff({good_fmt, good_data}, "RIFF", "AVI "), "不是 RIFF/WAVE 文件"},
        {"data longer than file", riff({good_fmt, chunk("data", pcm_data({1, 2}), 4000)}),
         "WAV 文件已损坏：块长度超出文件末尾"},
        {"data length near 4 GiB", riff({good_fmt, chunk("data", {}, 0xffffffff)}),
         "WAV 文件已损坏：块长度超出文件末尾"},
        {"no fmt", riff({good_data}), "WAV 文件已损坏：缺少 fmt 块"},
        {"no data", riff({good_fmt}), "WAV 文件已损坏：缺少 data 块"},
        {"stray bytes instead of data", riff({good_fmt, Bytes{'d', 'a', 't'}}),
         "WAV 文件已损坏：缺少 data 块"},
        {"nothing after the form", riff({}), "WAV 文件已损坏：缺少 fmt 块"},
        {"short fmt", riff({chunk("fmt ", Bytes(14, 0)), good_data}), "WAV 文件已损坏：fmt 块过短"},
        {"short extensible fmt", riff({chunk("fmt ", fmt_body(0xfffe, 1, 16000, 16)), good_data}),
         "WAV 文件已损坏：fmt 块过短"},
        {"8-bit", riff({chunk("fmt ", fmt_body(1, 1, 16000, 8)), good_data}), unsupported},
        {"24-bit", riff({chunk("fmt ", fmt_body(1, 1, 16000, 24)), good_data}), unsupported},
        {"float", riff({chunk("fmt ", fmt_body(3, 1, 16000, 32)), good_data}), unsupported},
        {"extensible float", riff({chunk("fmt ", extensible_body(3, 1, 32)), good_data}),
         unsupported},
        {"a-law", riff({chunk("fmt ", fmt_body(6, 1, 16000, 16)), good_data}), unsupported},
        {"zero channels", riff({chunk("fmt ", fmt_body(1, 0, 16000, 16)), good_data}),
         "WAV 文件已损坏：声道数为 0"},
        {"zero rate", riff({chunk("fmt ", fmt_body(1, 1, 0, 16)), good_data}),
         "WAV 文件已损坏：采样率为 0"},
        {"block align", riff({chunk("fmt ", misaligned_fmt), good_data}),
         "WAV 文件已损坏：块对齐与声道数不符"},
    };
    for (auto const& c : cases) {
        auto source = WavFileSource::decode(c.file);
        ASSERT_FALSE(source) << c.name;
        EXPECT_EQ(source.error(), c.error) << c.name;
    }

    // The same refusal comes through a file on disk.
    auto path = m_dir / "float.wav";
    {
        // Index 15 is the "float" case, counted from 0. Adding or removing a case above it shifts
        // the index, and the file would then no longer match the expected error. The temporary
        // stream closes at the end of the statement, before the file is opened for reading.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(cases[15].file.data()),
                   static_cast<std::streamsize>(cases[15].file.size()));
    }
    auto from_disk = WavFileSource::open(path);
    ASSERT_FALSE(from_disk);
    EXPECT_EQ(from_disk.error(), unsupported);

    auto missing = WavFileSource::open(m_dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("打开 WAV 失败：")) << missing.error();

    // A device is never read: /dev/zero would fill the memory.
    auto endless = WavFileSource::open("/dev/zero");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "打开 WAV 失败：不是普通文件");
}

TEST_F(WavTest, SinkStreamsIntoAFileAndClosesOnce) {
    auto path = m_dir / "sink" / "speech.wav";
    auto sink = WavFileSink::create(path, 24000);
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ(sink->sample_rate(), 24000u);

    ASSERT_TRUE(run_task(sink->write(Samples{1, 2, 3})));
    ASSERT_TRUE(run_task(sink->write(Samples(1000, -7))));
    // Finishing playback does not close the sink, and the count covers both writes: 3 + 1000.
    EXPECT_TRUE(run_task(sink->finish_playback()));
    EXPECT_EQ(sink->samples_written(), 1003u);
    ASSERT_TRUE(run_task(sink->close()));
    // A second close succeeds and must leave the file as it is; the byte comparison below would
    // show a change.
    EXPECT_TRUE(run_task(sink->close()));

    auto status = run_task(sink->write(Samples{4}));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "WAV 已关闭");

    Samples expected = {1, 2, 3};
    expected.insert(expected.end(), 1000, -7);
    EXPECT_EQ(read_bytes(path),
              riff({chunk("fmt ", fmt_body(1, 1, 24000, 16)), chunk("data", pcm_data(expected))}));
}

TEST_F(WavTest, SinkDroppedWithoutCloseStillLeavesAValidFile) {
    auto path = m_dir / "dropped.wav";
    {
        // The inner scope destroys the sink before the file is opened, so a readable result
        // depends on its destructor completing the header.
        auto sink = WavFileSink::create(path, 16000);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(run_task(sink->write(Samples{5, 6})));
    }
    auto source = WavFileSource::open(path);
    ASSERT_TRUE(source) << source.error();
    // Two samples fit well within the default block of 160 frames, so one block holds them all.
    EXPECT_EQ(*run_task(source->next_block()), pcm_data({5, 6}));
}

} // namespace
} // namespace parlox
