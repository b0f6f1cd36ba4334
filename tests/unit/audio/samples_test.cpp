/*
 * Table-driven checks of the 16-bit sample helpers: conversion to and from little-endian bytes,
 * mixing down to mono, and the RMS level. The tables concentrate on the edges, namely empty input,
 * incomplete pairs or frames, and the extremes of the 16-bit range.
 */
#include "parlox/audio/samples.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace parlox {
namespace {

TEST(Samples, BytesToPcmPairsLittleEndianAndIgnoresAnOddByte) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> samples;
    };
    std::vector<Case> const cases = {
        {{}, {}},
        {{0x01}, {}},
        {{0xfe, 0xff}, {-2}},
        {{0x00, 0x80, 0xff, 0x7f}, {-32768, 32767}},
        {{0x34, 0x12, 0x01, 0x00, 0x99}, {0x1234, 1}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(bytes_to_pcm(c.bytes), c.samples);
}

TEST(Samples, PcmToBytesWritesLittleEndianPairs) {
    std::vector<std::int16_t> const samples = {-2, 0x1234, -32768};
    std::vector<std::uint8_t> const expected = {0xfe, 0xff, 0x34, 0x12, 0x00, 0x80};
    EXPECT_EQ(pcm_to_bytes(samples), expected);
    // Going there and back restores the samples, sign included.
    EXPECT_EQ(bytes_to_pcm(pcm_to_bytes(samples)), samples);
}

TEST(Samples, ToMonoAveragesWholeFramesTruncatingTowardZero) {
    struct Case {
        std::vector<std::int16_t> input;
        std::uint16_t channels;
        std::vector<std::int16_t> mono;
    };
    // A frame's sum needs more than 16 bits: 32767 + 32767 is 65534 before halving. Three channels
    // give (1 + 2 + 4) / 3 = 2, and a channel count of 0 copies the input as 1 does.
    std::vector<Case> const cases = {
        {{1, 3, 5, 7, 9}, 2, {2, 6}}, // the trailing half frame is dropped
        {{-3, 0}, 2, {-1}},           // not -2: truncation toward zero
        {{-1, 0}, 2, {0}},
        {{32767, 32767}, 2, {32767}}, // no 16-bit overflow in the sum
        {{-32768, -32768}, 2, {-32768}},
        {{1, 2, 4, 10, 10, 10}, 3, {2, 10}},
        {{5, -7, 9}, 1, {5, -7, 9}}, // copies
        {{5, -7, 9}, 0, {5, -7, 9}},
        {{}, 2, {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_mono(c.input, c.channels), c.mono) << "channels " << c.channels;
}

TEST(Samples, RmsIsOnAFullScaleOfOne) {
    struct Case {
        std::vector<std::int16_t> samples;
        float level;
    };
    // The scale is 32768, so 16384 gives 0.5 and only -32768 reaches exactly 1. Empty input gives
    // 0 instead of dividing by a zero count.
    std::vector<Case> const cases = {
        {{}, 0.0f},
        {std::vector<std::int16_t>(64, -32768), 1.0f},
        {std::vector<std::int16_t>(64, 16384), 0.5f},
        {{16384, -16384, 16384, -16384}, 0.5f},
        {{0, 0, 0}, 0.0f},
    };
    for (auto const& c : cases)
        EXPECT_FLOAT_EQ(rms(c.samples), c.level);
}

} // namespace
} // namespace parlox
