/*
 * Checks how timed bilingual cues are written as SubRip and WebVTT text. Both writers sort cues by
 * start time, skip those without text, number the rest from 1 and lengthen very short ones. They
 * differ in the header, the decimal mark and the escaping of markup. Outputs are compared whole,
 * so each blank line and final line break matters.
 */
#include "parlox/subtitles/subtitles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlox {
namespace {

TEST(SubRip, WritesNumberedBilingualBlocks) {
    struct Case {
        const char* name;
        // Each cue is start and end in milliseconds, then the source text and its translation.
        std::vector<SubtitleCue> cues;
        std::string srt;
    };
    // The time 3'723'004 is 1 h, 2 min, 3 s and 4 ms; 360'000'000 is 100 hours, where the hour
    // field grows to three digits. A short cue is held for 1000 ms unless a later one starts
    // first: 1000 to 1200 would last until 2000, but the next cue at 1600 cuts it there. Cues with
    // the same start do not cut each other, or the first would last no time. The literal "a\xff"
    // is split from "b" because b is a hex digit and would join the escape.
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"two sentences",
         {{400, 4237, "大家好。", "Hello everyone."},
          {4637, 8536, "今天玩游戏。", "Today we play."}},
         "1\n00:00:00,400 --> 00:00:04,237\n大家好。\nHello everyone.\n\n"
         "2\n00:00:04,637 --> 00:00:08,536\n今天玩游戏。\nToday we play.\n\n"},
        {"hours, minutes and seconds",
         {{3'723'004, 3'725'010, "a", "b"}},
         "1\n01:02:03,004 --> 01:02:05,010\na\nb\n\n"},
        {"more than 99 hours",
         {{360'000'000, 360'001'000, "a", ""}},
         "1\n100:00:00,000 --> 100:00:01,000\na\n\n"},
        {"given out of order",
         {{5000, 7000, "second", ""}, {1000, 3000, "first", ""}},
         "1\n00:00:01,000 --> 00:00:03,000\nfirst\n\n2\n00:00:05,000 --> 00:00:07,000\nsecond\n\n"},
        {"no translation: the source alone",
         {{0, 2000, "你好", "  "}},
         "1\n00:00:00,000 --> 00:00:02,000\n你好\n\n"},
        {"no text at all: left out, numbering goes on",
         {{0, 2000, " ", ""}, {3000, 5000, "x", "y"}},
         "1\n00:00:03,000 --> 00:00:05,000\nx\ny\n\n"},
        {"line breaks and runs of space inside a text",
         {{0, 2000, " a\n\nb\r\n c ", "d\u2028e\t f"}},
         "1\n00:00:00,000 --> 00:00:02,000\na b c\nd e f\n\n"},
        {"a cue shorter than a second is held for one",
         {{1000, 1000, "a", ""}},
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n"},
        {"an end before the start counts as no time",
         {{5000, 10, "a", ""}},
         "1\n00:00:05,000 --> 00:00:06,000\na\n\n"},
        {"held only until the next cue",
         {{1000, 1200, "a", ""}, {1600, 3000, "b", ""}},
         "1\n00:00:01,000 --> 00:00:01,600\na\n\n2\n00:00:01,600 --> 00:00:03,000\nb\n\n"},
        {"cues starting together are each held",
         {{1000, 1000, "a", ""}, {1000, 1000, "b", ""}},
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:01,000 --> 00:00:02,000\nb\n\n"},
        {"markup characters stay as they are",
         {{0, 1000, "a < b & c", "x --> y"}},
         "1\n00:00:00,000 --> 00:00:01,000\na < b & c\nx --> y\n\n"},
        {"malformed UTF-8 becomes replacement characters",
         {{0, 1000,
           "a\xff"
           "b",
           ""}},
         "1\n00:00:00,000 --> 00:00:01,000\na\uFFFDb\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_srt(c.cues), c.srt) << c.name;
}

TEST(WebVtt, WritesTheHeaderAndCuesWithMarkupEscaped) {
    EXPECT_EQ(to_vtt({}), "WEBVTT\n\n");
    // The later cue is given first to show that sorting applies here too, and the cue from 100 to
    // 100 is held until 1100. Escaping > also keeps an arrow in the text from looking like a
    // timing line; quotation marks need no escape.
    const std::vector<SubtitleCue> cues = {
        {3'723'004, 3'725'010, "<b>大家好</b>", "Tom & Jerry --> \"live\""},
        {100, 100, "first", ""},
    };
    EXPECT_EQ(to_vtt(cues), "WEBVTT\n\n"
                            "1\n00:00:00.100 --> 00:00:01.100\nfirst\n\n"
                            "2\n01:02:03.004 --> 01:02:05.010\n&lt;b&gt;大家好&lt;/b&gt;\n"
                            "Tom &amp; Jerry --&gt; \"live\"\n\n");
}

} // namespace
} // namespace parlox
