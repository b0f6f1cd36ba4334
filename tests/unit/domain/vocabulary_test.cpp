/*
 * Checks the small domain types: the language table and its lookups, engine mode names, transcript
 * items, latency measurement, the audio timeline and the glossary's JSON form. The tests share no
 * state. Those on time pass in their own instants instead of sleeping, so results do not hang on
 * the machine's speed, apart from one generous upper bound.
 */
#include "parlox/domain/engine_mode.hpp"
#include "parlox/domain/glossary.hpp"
#include "parlox/domain/languages.hpp"
#include "parlox/domain/latency.hpp"
#include "parlox/domain/transcript.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace parlox {
namespace {

TEST(Languages, TableHasFortyTwoUniqueCodesInOrder) {
    auto table = languages();
    ASSERT_EQ(table.size(), 42U);
    EXPECT_EQ(table.front().code, "en");
    EXPECT_EQ(table.back().code, "ur");
    std::set<std::string_view> codes;
    for (const auto& row : table) {
        codes.insert(row.code);
    }
    // The set drops repeats, so a duplicate code would leave it smaller than the table.
    EXPECT_EQ(codes.size(), 42U);
}

TEST(Languages, LookupIsExact) {
    EXPECT_FALSE(by_code("EN").has_value());
    EXPECT_FALSE(by_code("").has_value());
    auto zh = by_code("zh");
    ASSERT_TRUE(zh.has_value());
    EXPECT_EQ(zh->native_name, "中文");
    EXPECT_EQ(by_code("vi")->chinese_name, "越南语");
}

TEST(Languages, NamesForTheServicesPassUnknownCodesThrough) {
    // A known code gives its English name, anything else comes back unchanged. The match is exact:
    // "zh" gives "Chinese" but "ZH" stays "ZH", and a region suffix is not cut off.
    const std::pair<const char*, const char*> cases[] = {
        {"zh", "Chinese"},  {"vi", "Vietnamese"}, {"en", "English"}, {"tl", "Filipino"},
        {"zh-CN", "zh-CN"}, {"pt-BR", "pt-BR"},   {"ZH", "ZH"},      {"", ""},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(language_name(code), name) << "[" << code << "]";
}

TEST(Languages, CodeQuestionsAgreeWithTheTable) {
    for (const auto& row : languages()) {
        EXPECT_TRUE(is_source_language_code(row.code));
        EXPECT_TRUE(is_target_language_code(row.code));
        EXPECT_TRUE(has_public_voice(row.code));
    }
    // Case, region suffix and a leading space each make a code unknown; nothing is normalised
    // before the lookup.
    for (auto code : {"xx", "zh-CN", "En", " en"}) {
        EXPECT_FALSE(is_source_language_code(code));
        EXPECT_FALSE(is_target_language_code(code));
        EXPECT_FALSE(has_public_voice(code));
    }
}

TEST(EngineMode, NamesRoundTrip) {
    EXPECT_EQ(to_string(EngineMode::Fused), "fused");
    EXPECT_EQ(to_string(EngineMode::Decoupled), "decoupled");
    EXPECT_EQ(parse_engine_mode("decoupled"), EngineMode::Decoupled);
    EXPECT_FALSE(parse_engine_mode("Fused").has_value());
}

TEST(TranscriptItem, TranslationCountsOnlyWhenNotBlank) {
    EXPECT_FALSE(TranscriptItem::final_(1, "a", "").has_translation());
    EXPECT_FALSE(TranscriptItem::final_(1, "a", " \t\n").has_translation());
    // The ideographic space and the no-break space count as blank too, so a test for ASCII spaces
    // alone would fail here.
    EXPECT_FALSE(TranscriptItem::final_(1, "a", "\u3000\u00a0").has_translation());
    EXPECT_TRUE(TranscriptItem::final_(1, "a", " b ").has_translation());
}

TEST(TranscriptItem, ReadsBackItsSerialisedForm) {
    auto item = TranscriptItem::final_(7, "你好 \"x\"", "xin chào");
    auto back = TranscriptItem::parse(item.serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, item);

    // Empty text, an array, an object with a source of the wrong type and broken JSON all give no
    // value instead of an exception.
    for (auto bad : {"", "[]", "{\"source\":1}", "{not json"}) {
        EXPECT_FALSE(TranscriptItem::parse(bad).has_value()) << bad;
    }
}

TEST(Latency, FinishStoresWholeMillisecondsAndReplaces) {
    using namespace std::chrono;
    LatencyTracker tracker;
    EXPECT_FALSE(tracker.last(LatencyStage::Mt).has_value());

    // A start set 1.5 s in the past gives a long span without waiting for it.
    LatencySpan span{LatencyStage::Mt, steady_clock::now() - milliseconds(1500)};
    auto first = tracker.finish(span);
    EXPECT_GE(first, 1500U);
    EXPECT_LT(first, 1500U + 1000U); // hang guard only
    EXPECT_EQ(tracker.last(LatencyStage::Mt), first);

    auto second = tracker.finish(tracker.mark(LatencyStage::Mt));
    // This span is finished as soon as it is marked, so it is far shorter than the first and shows
    // that the stored value was replaced.
    EXPECT_EQ(tracker.last(LatencyStage::Mt), second);
    EXPECT_LT(second, first);
    // A stage keeps one value, so two finished spans of the same stage leave one entry.
    EXPECT_EQ(tracker.snapshot().size(), 1U);
}

TEST(Latency, ElapsedRoundsDownAndNeverGoesNegative) {
    using namespace std::chrono;
    auto t0 = steady_clock::time_point{};
    EXPECT_EQ(elapsed_ms(t0, t0 + microseconds(1999)), 1U);
    // An end before the start counts as 0, not as a negative or wrapped number.
    EXPECT_EQ(elapsed_ms(t0 + seconds(1), t0), 0U);
}

// Each case sends blocks of 320 samples (20 ms at 16 kHz) at instants 0, 1, 2, ... s and
// asks, in order, when the audio up to a position had gone out.
TEST(AudioTimeline, FindsTheSendThatCarriedAPosition) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    struct Case {
        const char* name;
        std::size_t sends;
        std::vector<std::uint64_t> end_ms;
        std::vector<std::optional<int>> sent_at_s; // none: nothing sent yet
    };
    // Send n covers 20n to 20n + 20 ms. So 30 and 40 ms both belong to send 1, as the end edge is
    // included, and 41 ms to send 2.
    const Case cases[] = {
        {"nothing sent", 0, {0, 100}, {std::nullopt, std::nullopt}},
        {"inside, at the edge and past a send", 4, {30, 40, 41}, {1, 1, 2}},
        {"a position past everything sent is the last send", 3, {5000}, {2}},
        {"results in stream order forget earlier sends", 4, {70, 10}, {3, 3}},
        {"a position too large to count in samples",
         2,
         {std::numeric_limits<std::uint64_t>::max()},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTimeline timeline(16000);
        for (std::size_t send = 0; send < c.sends; ++send)
            timeline.sent(320, t0 + seconds(send));
        // The order of questions matters, because an answer drops the sends before it. After 70 ms
        // has found send 3, asking for 10 ms gives send 3 again, not send 0.
        for (std::size_t ask = 0; ask < c.end_ms.size(); ++ask) {
            auto sent = timeline.sent_by(c.end_ms[ask]);
            if (c.sent_at_s[ask])
                EXPECT_EQ(sent, t0 + seconds(*c.sent_at_s[ask])) << c.end_ms[ask];
            else
                EXPECT_EQ(sent, std::nullopt);
        }
    }
}

// A stream that never finishes a sentence does not keep every send it made.
TEST(AudioTimeline, KeepsTheLastMinuteOfSends) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    AudioTimeline timeline(16000);
    for (int second = 0; second < 120; ++second)
        timeline.sent(16000, t0 + seconds(second));
    // Each send carries one second, so 120 s have gone out and the sends that ended before 60 s
    // are dropped. The oldest left is send 59, which ends at exactly 60 s, and it answers for
    // position 0.
    EXPECT_EQ(timeline.sent_by(0), t0 + seconds(59));
}

TEST(Glossary, JsonFormHasExactlySourceAndTarget) {
    // An ordered_json keeps keys in insertion order, so comparing the dumped text also fixes that
    // source comes before target.
    nlohmann::ordered_json json = GlossaryEntry{"直播", "livestream"};
    EXPECT_EQ(json.dump(), R"({"source":"直播","target":"livestream"})");

    auto read = [](const JsonValue<nlohmann::ordered_json>& list) {
        return read_glossary(list);
    };
    EXPECT_EQ(read_json(nlohmann::ordered_json::array({json}), read),
              (Glossary{{"直播", "livestream"}}));
    auto partial = read_json(nlohmann::ordered_json::parse(R"([{"source":"a"}])"), read);
    ASSERT_FALSE(partial);
    // The message gives the path to the fault, here the target of entry 0, so a user can find it
    // in a long list.
    EXPECT_EQ(partial.error().message("the glossary"), R"("[0].target" is missing)");
}

} // namespace
} // namespace parlox
