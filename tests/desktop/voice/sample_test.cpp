/*
 * Runs check_wav_sample over WAV bytes built in memory and read_sample over files in a temporary
 * folder, comparing the exact text of each error. The two refuse different things: read_sample
 * looks at the file's extension, kind and size, while check_wav_sample looks at the header and the
 * length of the audio. make_wav turns a shape into a recording, so a case names just the fields it
 * changes from a valid one.
 */
#include "parlox/voice/sample.hpp"

#include "support/test_folder.hpp"
#include "support/wav_bytes.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace parlox::voice {
namespace {

using parlox::test::error_of;

namespace fs = std::filesystem;
using parlox::test::make_wav;
using parlox::test::WavShape;

constexpr std::string_view bad_length = "录音时长须为 10 秒至 5 分钟";
constexpr std::string_view not_a_sample = "请选择不超过 20 MB 的非空 WAV 文件";

TEST(CheckWavSample, LengthMustBeTenSecondsToFiveMinutes) {
    struct Case {
        const char* what;
        WavShape shape;
        std::optional<std::string_view> error;
    };
    // The default shape has 1,000 frames a second, so 10'000 frames last exactly 10 s and 9'990
    // last 9.99 s. Both limits are inclusive. The last case has 100 frames, between the wrapped
    // limits 4 and 120, so a 32-bit product would let it through.
    const Case cases[] = {
        {"exactly 10 s", {.frames = 10'000}, std::nullopt},
        {"exactly 5 min", {.frames = 300'000}, std::nullopt},
        {"9.99 s", {.frames = 9'990}, bad_length},
        {"300.01 s", {.frames = 300'010}, bad_length},
        {"stereo 10 s", {.channels = 2, .block_align = 4, .frames = 10'000}, std::nullopt},
        {"24-bit 10 s", {.bits = 24, .block_align = 3, .frames = 10'000}, std::nullopt},
        // 10 x and 300 x this rate wrap a 32-bit count to 4 and 120.
        {"rate near 2^32 / 10", {.sample_rate = 429'496'730, .frames = 100}, bad_length},
    };
    for (const auto& c : cases) {
        auto checked = check_wav_sample(make_wav(c.shape));
        if (c.error)
            EXPECT_EQ(error_of(checked), *c.error) << c.what;
        else
            EXPECT_TRUE(checked.has_value()) << c.what << ": " << checked.error();
    }
}

TEST(CheckWavSample, RefusesDamagedAndUnusableHeaders) {
    struct Case {
        const char* what;
        parlox::test::Bytes bytes;
        std::string_view error;
    };
    // At 2 bytes a frame, 10'000 frames need 20'000 data bytes; one is left out here.
    auto truncated = make_wav({.frames = 10'000, .present = 19'999});
    auto no_riff = make_wav({});
    no_riff[0] = 'X';
    auto torn_format = make_wav({});
    // Thirty bytes hold the 12-byte RIFF header, the 8-byte chunk header and 10 of the 16 format
    // bytes.
    torn_format.resize(30);
    auto data_first = parlox::test::Bytes{'R', 'I', 'F', 'F', 0,   0,   0, 0, 'W', 'A',
                                          'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0,   0};
    const Case cases[] = {
        {"truncated data", truncated, "WAV 音频数据不完整"},
        {"zero bits", make_wav({.bits = 0}), "WAV 音频参数无效"},
        {"zero block align", make_wav({.block_align = 0}), "WAV 音频参数无效"},
        {"zero rate", make_wav({.sample_rate = 0}), "WAV 音频参数无效"},
        {"zero channels", make_wav({.channels = 0}), "WAV 音频参数无效"},
        {"not RIFF", no_riff, "WAV 文件格式无效"},
        {"format cut short", torn_format, "WAV 文件格式无效"},
        {"data before format", data_first, "WAV 文件格式无效"},
        {"empty", {}, "WAV 文件格式无效"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(check_wav_sample(c.bytes)), c.error) << c.what;
}

class ReadSampleTest : public testing::Test {
protected:
    parlox::test::TestFolder m_temp;
    // Initialised from m_temp, so it must stay declared after it.
    fs::path m_folder = m_temp.path();
};

TEST_F(ReadSampleTest, ReadsAWholeWavFileWhateverTheExtensionsCase) {
    auto bytes = make_wav({});
    for (auto name : {"sample.wav", "sample.WAV", "语音.Wav"}) {
        parlox::test::write_file(m_folder / name, bytes);
        EXPECT_EQ(read_sample(m_folder / name), bytes) << name;
    }
    // The bytes are the same good recording as above, so the extension alone causes these
    // refusals.
    for (auto name : {"sample.wave", "sample", "sample.mp3"}) {
        parlox::test::write_file(m_folder / name, bytes);
        EXPECT_EQ(error_of(read_sample(m_folder / name)), "请选择 WAV 录音文件") << name;
    }
}

TEST_F(ReadSampleTest, RefusesWhatIsNotARegularNonEmptyFileWithoutBlocking) {
    parlox::test::write_file(m_folder / "real.wav", make_wav({}));
    // The target is a good recording, so the refusal below shows that links are not followed.
    fs::create_symlink(m_folder / "real.wav", m_folder / "link.wav");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((m_folder / "pipe.wav").c_str(), 0600), 0);
    fs::create_directory(m_folder / "folder.wav");
    parlox::test::write_file(m_folder / "empty.wav", {});
    for (auto name : {"link.wav", "pipe.wav", "folder.wav", "empty.wav"})
        EXPECT_EQ(error_of(read_sample(m_folder / name)), not_a_sample) << name;
}

TEST_F(ReadSampleTest, RefusesFilesOverTwentyMebibytes) {
    auto path = m_folder / "big.wav";
    parlox::test::write_file(path, {});
    fs::resize_file(path, 20 * 1024 * 1024 + 1);
    EXPECT_EQ(error_of(read_sample(path)), not_a_sample);
    // Exactly 20 MiB is still allowed. The file is all zeros with no RIFF header, yet it is read,
    // so read_sample leaves the contents to check_wav_sample.
    fs::resize_file(path, 20 * 1024 * 1024);
    auto read = read_sample(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), 20u * 1024 * 1024);
}

TEST_F(ReadSampleTest, NamesTheSystemsReasonWhenTheFileCannotBeOpened) {
    EXPECT_EQ(error_of(read_sample(m_folder / "missing.wav")),
              "无法读取录音：No such file or directory");
}

} // namespace
} // namespace parlox::voice
