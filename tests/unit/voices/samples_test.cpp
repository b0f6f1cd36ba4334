#include "parlox/voices/samples.hpp"

#include "support/test_folder.hpp"
#include "support/wav_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace parlox::voices {
namespace {

using test::Bytes;
using test::chunk;

// RIFF/WAVE head and a 16-byte format chunk with this byte rate, then the chunks.
Bytes wav(std::uint32_t byte_rate, std::vector<Bytes> chunks = {}) {
    chunks.insert(chunks.begin(),
                  chunk("fmt ", test::fmt_body({.sample_rate = 16000, .byte_rate = byte_rate})));
    return test::riff(chunks);
}

TEST(EstimateDuration, ReadsTheDataChunkOverTheByteRate) {
    EXPECT_EQ(estimate_duration_seconds(wav(32000, {chunk("data", Bytes(320000))})), 10u);
    // Unknown chunks are skipped, odd ones with their pad byte.
    EXPECT_EQ(estimate_duration_seconds(
                  wav(32000, {chunk("LIST", Bytes(3)), chunk("data", Bytes(64000))})),
              2u);
}

TEST(EstimateDuration, FallsBackToSixteenKilobytesASecond) {
    EXPECT_EQ(estimate_duration_seconds(Bytes(48000, 0x55)), 3u);
    EXPECT_EQ(estimate_duration_seconds(Bytes{}), 0u);

    // A WAV file shorter than a whole header.
    auto short_head = wav(32000);
    short_head.resize(40);
    EXPECT_EQ(estimate_duration_seconds(short_head), 0u);

    // A data chunk before any format, or with none at all.
    auto no_format = test::riff({chunk("data", Bytes(64000))});
    EXPECT_EQ(estimate_duration_seconds(no_format), no_format.size() / 16000);
    auto format_after =
        test::riff({chunk("data", Bytes(64000)),
                    chunk("fmt ", test::fmt_body({.byte_rate = 32000})), chunk("LIST", Bytes(4))});
    EXPECT_EQ(estimate_duration_seconds(format_after), format_after.size() / 16000);
}

TEST(EstimateDuration, AZeroByteRateNeverDivides) {
    auto silent = wav(0, {chunk("data", Bytes(320000))});
    EXPECT_EQ(estimate_duration_seconds(silent), silent.size() / 16000);
    EXPECT_EQ(estimate_duration_seconds(wav(0, {chunk("LIST", Bytes(4))})), 0u);
}

TEST(EstimateDuration, ChunkSizesNearFourGigabytesDoNotWrap) {
    // The declared size is taken as given even though the bytes are not there.
    EXPECT_EQ(estimate_duration_seconds(wav(1, {chunk("data", Bytes(16), 0xFFFFFFFFu)})),
              0xFFFFFFFFu);

    // A chunk whose size would wrap a 32-bit offset back into the file ends the walk.
    auto wrapping = wav(32000, {chunk("junk", {}, 0xFFFFFFFFu - 3), chunk("data", Bytes(320000))});
    EXPECT_EQ(estimate_duration_seconds(wrapping), 0u);
}

TEST(EstimateDuration, AnUnreadableFileGivesNothing) {
    test::TestFolder folder;
    EXPECT_EQ(estimate_duration_seconds(folder / "missing.wav"), std::nullopt);
    EXPECT_EQ(estimate_duration_seconds(folder.path()), std::nullopt);

    test::write_file(folder / "three.wav", wav(32000, {chunk("data", Bytes(96000))}));
    EXPECT_EQ(estimate_duration_seconds(folder / "three.wav"), 3u);
}

} // namespace
} // namespace parlox::voices
