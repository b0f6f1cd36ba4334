#include "report.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace parlox::e2e {
namespace {

TEST(Percentiles, NearestRank) {
    EXPECT_FALSE(percentiles({}).has_value());

    auto one = percentiles({7});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->p50, 7U);
    EXPECT_EQ(one->p99, 7U);

    std::vector<std::uint64_t> hundred(100);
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
    EXPECT_EQ(summary.latencies.size(), 1U);
    EXPECT_EQ(summary.notices.size(), 1U);

    auto text =
        markdown({"demo.wav", "offline fakes", "ok", std::chrono::milliseconds(1234)}, summary);
    EXPECT_NE(text.find("| ttsMs | 30 | 30 | 30 | 30 |"), std::string::npos);
    EXPECT_NE(text.find("| 1 | 20 | 你好\\|x | hi there |"),
              std::string::npos); // cells stay in the table
    EXPECT_NE(text.find("- tts_timeout (warn): 超时"), std::string::npos);
}

TEST(Report, EmptyRunStillRenders) {
    auto text = markdown({"tone", "fakes", "连接失败", {}}, summarize({}));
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

    for (auto bad : {"", "[]", "{}", R"({"sentences":{}})", R"({"sentences":[{"text":"a"}]})",
                     R"({"sentences":[{"text":"a","durationMs":-1}]})",
                     R"({"sentences":[{"text":1,"durationMs":1}]})"}) {
        EXPECT_FALSE(parse_transcript(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace parlox::e2e
