/*
 * Checks the path from a run's events to its report, and the transcript file that scripts a run.
 * Session events are condensed by summarize into captions, notices, subtitle cues and spoken
 * sentences; markdown turns that summary into text, and latency_chart draws spoken sentences as
 * SVG. Event order matters, because a latency event carries no caption number and is matched to a
 * line by its place in the list. The transcript tests fix the accepted shapes and the limits on
 * duration and file size.
 */
#include "latency_chart.hpp"
#include "report.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>

namespace parlox::e2e {
namespace {

TEST(Percentiles, NearestRank) {
    // With no values there is no rank to take, so the result is empty, not zero.
    EXPECT_FALSE(percentiles({}).has_value());

    // With one value, rank 1 answers for each percentile.
    auto one = percentiles({7});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->p50, 7U);
    EXPECT_EQ(one->p99, 7U);

    std::vector<std::uint64_t> hundred(100);
    // Nearest rank picks a value from the sorted list without interpolating. For p90 of 100 values
    // that is the 90th smallest, here 90. The input is in falling order, so a function that forgot
    // to sort would give other figures.
    std::iota(hundred.rbegin(), hundred.rend(), 1); // 100 .. 1, unsorted on purpose
    auto p = percentiles(hundred);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->p50, 50U);
    EXPECT_EQ(p->p90, 90U);
    EXPECT_EQ(p->p99, 99U);
    EXPECT_EQ(p->max, 100U);
    EXPECT_EQ(p->count, 100U);
}

TEST(Report, SummarisesFinalCaptionsNoticesAndLatencies) {
    std::vector<SessionEvent> events{
        {SessionEvent::Caption{1, "me", "你", "", false, 10}},
        {SessionEvent::Caption{1, "me", "你好|x", "hi\nthere", true, 20}},
        {SessionEvent::Latency{1, 0, 5, 30, 100}},
        {SessionEvent::Notice{"tts_timeout", "warn", "超时"}},
        {SessionEvent::Level{0.2F}},
    };
    auto summary = summarize(events);
    ASSERT_EQ(summary.captions.size(), 1U);
    ASSERT_EQ(summary.spoken.size(), 1U);
    EXPECT_EQ(summary.spoken[0].caption_id, 1U);
    EXPECT_EQ(summary.notices.size(), 1U);

    auto text =
        markdown({"demo.wav", "offline fakes", "ok", std::chrono::milliseconds(1234)}, summary);
    // With a single latency event, all four figures in the row equal its value of 30.
    EXPECT_NE(text.find("| ttsMs | 30 | 30 | 30 | 30 |"), std::string::npos);
    // An unescaped bar would end the cell and a line break would end the row, so the bar gets a
    // backslash and the line break becomes a space.
    EXPECT_NE(text.find("| 1 | 20 | 你好\\|x | hi there |"),
              std::string::npos); // cells stay in the table
    EXPECT_NE(text.find("- tts_timeout (warn): 超时"), std::string::npos);
}

TEST(Report, CaptionsRunFromTheLinesFirstEventToItsFinalOne) {
    std::vector<SessionEvent> events{
        {SessionEvent::Caption{1, "me", "大", "", false, 400}},
        {SessionEvent::Caption{1, "me", "大家", "", false, 800}},
        {SessionEvent::Caption{1, "me", "大家好", "Hello", true, 4300}},
        {SessionEvent::Latency{0, 0, 3, 900, 5200}},
        // Said without a partial first, and never spoken (no translation).
        {SessionEvent::Caption{2, "me", "嗯", "", true, 6000}},
        {SessionEvent::Caption{3, "me", "喜欢", "", false, 6500}},
        {SessionEvent::Caption{3, "me", "喜欢的话", "If you like it", true, 9000}},
        {SessionEvent::Latency{0, 0, 2, 800, 9900}},
        // Cut off by the end of the run: no caption.
        {SessionEvent::Caption{4, "me", "再", "", false, 9500}},
    };
    auto summary = summarize(events);
    const std::vector<SubtitleCue> cues = {{400, 4300, "大家好", "Hello"},
                                           {6000, 6000, "嗯", ""},
                                           {6500, 9000, "喜欢的话", "If you like it"}};
    EXPECT_EQ(summary.cues, cues);
    ASSERT_EQ(summary.spoken.size(), 2U);
    EXPECT_EQ(summary.spoken[0].caption_id, 1U);
    EXPECT_EQ(summary.spoken[1].caption_id, 3U);
    EXPECT_EQ(summary.spoken[1].source_text, "喜欢的话");
}

TEST(LatencyChart, OneBarPerSentenceOnASharedScale) {
    // The first four numbers are stage times in milliseconds: the sums are 400 for the first
    // sentence and 1000 for the second.
    std::vector<SpokenSentence> spoken = {
        {1, "大家好，欢迎来到直播间，今天我们一起玩", {0, 0, 100, 300, 4000}},
        {2, "<b>&", {50, 0, 150, 800, 9000}},
    };
    auto svg = latency_chart(spoken);
    // The longest bar (1000 ms) fills the 440 px scale that runs to 1000; the shorter one
    // takes its share, and a stage with no time draws nothing.
    EXPECT_NE(svg.find(R"(<rect class="translation" x="240.0" y="70" width="44.0")"),
              std::string::npos)
        << svg;
    // At 0.44 px per ms, the 100 ms of translation take 44 px, so synthesis starts at 240 + 44 =
    // 284 and its 300 ms are 132 px wide.
    EXPECT_NE(svg.find(R"(<rect class="synthesis" x="284.0" y="70" width="132.0")"),
              std::string::npos);
    // The stages before synthesis take 50 + 150 = 200 ms, or 88 px, so the bar starts at 328. Its
    // 352 px end at 680, the right end of the scale.
    EXPECT_NE(svg.find(R"(<rect class="synthesis" x="328.0" y="98" width="352.0")"),
              std::string::npos);
    EXPECT_EQ(svg.find(R"(class="recognition")"), std::string::npos);
    EXPECT_NE(svg.find(">1000 ms</text>"), std::string::npos);
    // Long texts are cut; markup characters in a text stay text.
    EXPECT_NE(svg.find(">#1 大家好，欢迎来到直播间，今…</text>"), std::string::npos);
    EXPECT_NE(svg.find(">#2 &lt;b&gt;&amp;</text>"), std::string::npos);

    EXPECT_NE(latency_chart({}).find("No sentence was spoken."), std::string::npos);
}

TEST(Report, EmptyRunStillRenders) {
    auto text = markdown({"tone", "fakes", "连接失败", {}}, summarize({}));
    // Without latencies the row stays in the table with dashes, so that missing data can't be
    // taken for a time of 0 ms.
    EXPECT_NE(text.find("| totalMs | – | – | – | – |"), std::string::npos);
    EXPECT_NE(text.find("- Result: 连接失败"), std::string::npos);
}

TEST(Transcript, ParsesSentencesAndRejectsBadShapes) {
    auto script = parse_transcript(
        R"({"sentences":[{"text":"你好","durationMs":1200},{"text":"b","durationMs":5,"translation":"B"}]})");
    ASSERT_TRUE(script.has_value());
    ASSERT_EQ(script->size(), 2U);
    EXPECT_EQ((*script)[0].duration_ms, 1200U);
    EXPECT_FALSE((*script)[0].translation.has_value());
    EXPECT_EQ((*script)[1].translation, "B");

    // The bad shapes are no text, a wrong outer type, missing or mistyped sentences, a missing
    // duration, a negative one, and a text that is a number.
    for (auto bad : {"", "[]", "{}", R"({"sentences":{}})", R"({"sentences":[{"text":"a"}]})",
                     R"({"sentences":[{"text":"a","durationMs":-1}]})",
                     R"({"sentences":[{"text":1,"durationMs":1}]})"}) {
        EXPECT_FALSE(parse_transcript(bad).has_value()) << bad;
    }
}

// Durations become sample and byte counts; 2^64-1 once wrapped and ran forever.
TEST(Transcript, DurationsAreAtMostADay) {
    // The duration goes into the second sentence, so the expected message also shows that
    // sentences are counted from one and that checking goes on past the first.
    auto one = [](std::string_view duration) {
        return parse_transcript(
            R"({"sentences":[{"text":"a","durationMs":1},{"text":"b","durationMs":)" +
            std::string(duration) + "}]}");
    };
    // A day is 24 · 60 · 60 · 1000 = 86400000 ms, and the limit itself is still allowed.
    ASSERT_TRUE(one("86400000").has_value());
    EXPECT_EQ(one("86400000")->back().duration_ms, max_sentence_ms);
    for (auto duration : {"86400001", "18446744073709551615"}) {
        auto script = one(duration);
        ASSERT_FALSE(script.has_value()) << duration;
        EXPECT_EQ(script.error(), "转写稿格式错误：第 2 句的 durationMs 超过一天（86400000 毫秒）");
    }
    EXPECT_FALSE(one("18446744073709551616").has_value()); // beyond 64 bits: a float
}

TEST(Transcript, LoadsOnlyARegularFileOfBoundedSize) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("parlox-transcript-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto large = folder / "large.json";
    // One byte over the limit. The file is refused for its size, so its content of plain spaces
    // doesn't matter.
    std::ofstream(large, std::ios::binary) << std::string(max_transcript_bytes + 1, ' ');
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {"/dev/zero", "无法读取转写稿 /dev/zero：不是普通文件"},
        {large, "无法读取转写稿 " + large.string() + "：文件超过 4 MiB"},
    };
    for (const auto& [path, error] : cases) {
        auto script = load_transcript(path);
        ASSERT_FALSE(script.has_value()) << path;
        EXPECT_EQ(script.error(), error);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace parlox::e2e
