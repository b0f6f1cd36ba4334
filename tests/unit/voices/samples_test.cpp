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
using test::put_chunk;

// RIFF/WAVE head and a 16-byte format chunk with this byte rate; chunks may follow.
Bytes wav(std::uint32_t byte_rate) {
    return test::wav_head({.sample_rate = 16000, .byte_rate = byte_rate});
}

TEST(EstimateDuration, ReadsTheDataChunkOverTheByteRate) {
    auto ten_seconds = wav(32000);
    put_chunk(ten_seconds, "data", 320000, 320000);
    EXPECT_EQ(estimate_duration_seconds(ten_seconds), 10u);

    // Unknown chunks are skipped, odd ones with their pad byte.
    auto padded = wav(32000);
    put_chunk(padded, "LIST", 3, 4);
    put_chunk(padded, "data", 64000, 64000);
    EXPECT_EQ(estimate_duration_seconds(padded), 2u);
}

TEST(EstimateDuration, FallsBackToSixteenKilobytesASecond) {
    EXPECT_EQ(estimate_duration_seconds(Bytes(48000, 0x55)), 3u);
    EXPECT_EQ(estimate_duration_seconds(Bytes{}), 0u);

    // A WAV file shorter than a whole header.
    auto short_head = wav(32000);
    short_head.resize(40);
    EXPECT_EQ(estimate_duration_seconds(short_head), 0u);

    // A data chunk before any format.
    Bytes no_format;
    append_tag(no_format, "RIFF");
    append_le32(no_format, 0);
    append_tag(no_format, "WAVE");
    put_chunk(no_format, "data", 64000, 64000);
    EXPECT_EQ(estimate_duration_seconds(no_format), no_format.size() / 16000);
}

TEST(EstimateDuration, AZeroByteRateNeverDivides) {
    auto silent = wav(0);
    put_chunk(silent, "data", 320000, 320000);
    EXPECT_EQ(estimate_duration_seconds(silent), silent.size() / 16000);

    auto no_data = wav(0);
    put_chunk(no_data, "LIST", 4, 4);
    EXPECT_EQ(estimate_duration_seconds(no_data), 0u);
}

TEST(EstimateDuration, ChunkSizesNearFourGigabytesDoNotWrap) {
    // The declared size is taken as given even though the bytes are not there.
    auto huge_data = wav(1);
    put_chunk(huge_data, "data", 0xFFFFFFFFu, 16);
    EXPECT_EQ(estimate_duration_seconds(huge_data), 0xFFFFFFFFu);

    // A chunk whose size would wrap a 32-bit offset back into the file ends the walk.
    auto wrapping = wav(32000);
    put_chunk(wrapping, "junk", 0xFFFFFFFFu - 3, 0);
    put_chunk(wrapping, "data", 320000, 320000);
    EXPECT_EQ(estimate_duration_seconds(wrapping), 0u);
}

TEST(EstimateDuration, AnUnreadableFileGivesNothing) {
    test::TestFolder folder;
    EXPECT_EQ(estimate_duration_seconds(folder / "missing.wav"), std::nullopt);
    EXPECT_EQ(estimate_duration_seconds(folder.path()), std::nullopt);

    auto file = wav(32000);
    put_chunk(file, "data", 96000, 96000);
    std::ofstream(folder / "three.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(estimate_duration_seconds(folder / "three.wav"), 3u);
}

TEST(RiffChunks, WalkStopsWhereNoWholeHeadIsLeft) {
    auto file = wav(32000);
    put_chunk(file, "data", 2, 2);
    file.resize(file.size() + 7); // a torn head
    std::vector<std::string> ids;
    for (auto chunk = riff_chunk_at(file, 12); chunk; chunk = riff_chunk_at(file, chunk->next()))
        ids.emplace_back(chunk->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "data"}));
    EXPECT_EQ(riff_chunk_at(file, file.size() + 100), std::nullopt);
}

} // namespace
} // namespace parlox::voices
