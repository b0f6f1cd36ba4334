/*
 * Turns hand-written session events into a run summary and searches the tables and the chart drawn
 * from it for exact text. Events go to summarize, and its summary is then rendered by markdown or
 * delay_table; latency_chart takes the spoken sentences directly. The order of the events matters,
 * because a delay or a latency names no caption and is matched by its place in the list. Since
 * whole table rows are compared, a changed label, column or dash fails here. The last tests cover
 * the transcript reader, which shares no state with the report: the shapes it accepts, the longest
 * sentence, and which files it will open.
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

// Nearest rank picks a value that was really measured and never averages two neighbours. With no
// values there is no percentile, so the result is empty rather than zero.
TEST(Percentiles, NearestRank) {
    EXPECT_FALSE(percentiles({}).has_value());

    // With a single value, every rank falls on it, so the median and the 99th percentile are the
    // same.
    auto one = percentiles({7});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->p50, 7U);
    EXPECT_EQ(one->p99, 7U);

    std::vector<std::uint64_t> hundred(100);
    std::iota(hundred.rbegin(), hundred.rend(), 1); // 100 .. 1, unsorted on purpose
    auto p = percentiles(hundred);
    ASSERT_TRUE(p.has_value());
    // The values are 1 to 100, so the value at a rank equals the rank: the 50th smallest is 50,
    // where interpolation would give 50.5.
    EXPECT_EQ(p->p50, 50U);
    EXPECT_EQ(p->p90, 90U);
    EXPECT_EQ(p->p99, 99U);
    EXPECT_EQ(p->max, 100U);
    EXPECT_EQ(p->count, 100U);
}

TEST(Report, SummarisesFinalCaptionsNoticesAndLatencies) {
    // A Delay holds recognition, queue, translation and synthesis times, then the delay itself,
    // which leaves recognition out: 0 + 5 + 700 = 705. The pipe and the line break in the final
    // caption are there to upset a Markdown table.
    std::vector<SessionEvent> events{
        {SessionEvent::Caption{1, "me", "你", "", false, 10}},
        {SessionEvent::Caption{1, "me", "你好|x", "hi\nthere", true, 20}},
        {SessionEvent::Delay{120, 0, 5, 700, 705}},
        {SessionEvent::Latency{1, 0, 5, 30, 100}},
        {SessionEvent::Notice{"tts_timeout", "warn", "超时"}},
        {SessionEvent::Level{0.2F}},
    };
    auto summary = summarize(events);
    // Both caption events carry id 1, and the partial one leaves no row of its own; only the final
    // text is kept.
    ASSERT_EQ(summary.captions.size(), 1U);
    ASSERT_EQ(summary.spoken.size(), 1U);
    EXPECT_EQ(summary.spoken[0].caption_id, 1U);
    EXPECT_EQ(summary.notices.size(), 1U);

    auto text =
        markdown({"demo.wav", "offline fakes", "ok", std::chrono::milliseconds(1234)}, summary);
    // The pipe inside the source text must come out escaped, or it would open an extra cell and
    // shift the numbers after it.
    EXPECT_NE(text.find("| 1 | 你好\\|x | 120 | 0 | 5 | 700 | 705 |"), std::string::npos) << text;
    EXPECT_NE(text.find("| delay: final text → first sample of speech | 705 | 705 | 705 | 705 |"),
              std::string::npos);
    // The session's own fields stay, each named for what it measures.
    EXPECT_NE(
        text.find("| ttsMs (synthesis until the last sample was written) | 30 | 30 | 30 | 30 |"),
        std::string::npos);
    EXPECT_NE(text.find("| totalMs (since the session began) | 100 |"), std::string::npos);
    // The time is that of the final event, 20, not of the partial at 10. The line break in the
    // translation becomes a space, since a table row must stay on one line.
    EXPECT_NE(text.find("| 1 | 20 | 你好\\|x | hi there |"),
              std::string::npos); // cells stay in the table
    EXPECT_NE(text.find("- tts_timeout (warn): 超时"), std::string::npos);
}

// Each sentence's delay belongs to the sentence whose speech it timed; one whose speech
// never started has none, and a recogniser that does not say where a sentence ended leaves
// its share out.
TEST(Report, DelayOfEachSentence) {
    // Sentence 2 has a Latency but no Delay before it, which is how a sentence whose speech never
    // started looks. Sentence 3 has a Delay without a recognition time.
    std::vector<SessionEvent> events{
        {SessionEvent::Caption{1, "me", "一", "one", true, 100}},
        {SessionEvent::Delay{40, 10, 200, 300, 510}},
        {SessionEvent::Latency{0, 0, 200, 900, 1200}},
        {SessionEvent::Caption{2, "me", "二", "two", true, 2000}},
        {SessionEvent::Notice{"tts_error", "error", "语音合成失败：x"}},
        {SessionEvent::Latency{0, 0, 150, 20, 2200}},
        {SessionEvent::Caption{3, "me", "三", "three", true, 3000}},
        {SessionEvent::Delay{std::nullopt, 0, 100, 200, 300}},
        {SessionEvent::Latency{0, 0, 100, 800, 4000}},
    };
    auto summary = summarize(events);
    ASSERT_EQ(summary.spoken.size(), 3U);
    EXPECT_EQ(summary.spoken[0].delay, (SessionEvent::Delay{40, 10, 200, 300, 510}));
    // The delay of sentence 1 must be used up by its own Latency; left standing, its 510 ms would
    // be credited to sentence 2 as well.
    EXPECT_EQ(summary.spoken[1].delay, std::nullopt);
    EXPECT_EQ(summary.spoken[2].delay->delay_ms, 300U);

    auto table = delay_table(summary);
    EXPECT_NE(table.find("| 2 | 二 | – | – | – | – | not spoken |"), std::string::npos) << table;
    EXPECT_NE(table.find("| 3 | 三 | – | 0 | 100 | 200 | 300 |"), std::string::npos);
    // Only two sentences have a delay, 300 and 510. By nearest rank the median is the first of
    // them, 300, and the higher percentiles are 510. The smaller table further down averages the
    // middle pair instead: (300 + 510) / 2 = 405.
    EXPECT_NE(table.find("| delay: final text → first sample of speech | 300 | 510 | 510 | 510 |"),
              std::string::npos);
    // The run's last delay and its median, as the console's dock shows them.
    EXPECT_NE(table.find("| of the run | last | median |\n|---|---:|---:|\n"
                         "| delay: final text → first sample of speech | 300 | 405 |\n"),
              std::string::npos);
    // Sentence 1 alone has a recognition time. The others are left out rather than counted as
    // zero, which would pull the median below 40.
    EXPECT_NE(table.find("| recognition: last audio sent → final text | 40 | 40 | 40 | 40 |"),
              std::string::npos);
}

// Events with the same caption id form one cue: it starts at the first of them, partial or not,
// and ends at the final one. Caption 1 has events at 400, 800 and 4300, so its cue runs from 400
// to 4300.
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
    // Caption 2 arrived only as a final text, so its cue starts and ends at 6000. An empty
    // translation does not drop the cue.
    const std::vector<SubtitleCue> cues = {{400, 4300, "大家好", "Hello"},
                                           {6000, 6000, "嗯", ""},
                                           {6500, 9000, "喜欢的话", "If you like it"}};
    EXPECT_EQ(summary.cues, cues);
    // A cue needs a final caption, a spoken sentence also needs a Latency. Caption 2 has none, so
    // the Latency at 9900 belongs to caption 3, the latest final one.
    ASSERT_EQ(summary.spoken.size(), 2U);
    EXPECT_EQ(summary.spoken[0].caption_id, 1U);
    EXPECT_EQ(summary.spoken[1].caption_id, 3U);
    EXPECT_EQ(summary.spoken[1].source_text, "喜欢的话");
}

TEST(LatencyChart, OneBarPerSentenceOnASharedScale) {
    // The first text is long enough to be cut, the second holds markup characters, and the third
    // has no delay, so the three labels take different paths.
    std::vector<SpokenSentence> spoken = {
        {1, "大家好，欢迎来到直播间，今天我们一起玩", {}, SessionEvent::Delay{0, 0, 100, 300, 400}},
        {2, "<b>&", {}, SessionEvent::Delay{200, 50, 150, 600, 800}},
        {3, "没说出来", {}, std::nullopt},
    };
    // At 440 px for 1000 ms, one millisecond is 0.44 px, and bars start at x = 240. In the second
    // row recognition takes 200 ms or 88 px, the queue 22 px and translation 66 px, so synthesis
    // begins at 240 + 88 + 22 + 66 = 416 and its 264 px end at 680.
    auto svg = latency_chart(spoken);
    // The longest bar (1000 ms) fills the 440 px scale that runs to 1000; the shorter one
    // takes its share, and a stage with no time draws nothing.
    EXPECT_NE(svg.find(R"(<rect class="translation" x="240.0" y="70" width="44.0")"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find(R"(<rect class="synthesis" x="284.0" y="70" width="132.0")"),
              std::string::npos);
    EXPECT_NE(svg.find(R"(<rect class="recognition" x="240.0" y="98" width="88.0")"),
              std::string::npos);
    EXPECT_NE(svg.find(R"(<rect class="queued" x="328.0" y="98" width="22.0")"), std::string::npos);
    EXPECT_NE(svg.find(R"(<rect class="synthesis" x="416.0" y="98" width="264.0")"),
              std::string::npos);
    // The first sentence has zero recognition and queue time, so a queue bar for it would have
    // started right at 240.
    EXPECT_EQ(svg.find(R"(<rect class="queued" x="240.0")"), std::string::npos);
    // The final text is marked where recognition ends; the label is the delay after it.
    EXPECT_NE(svg.find(R"(<line class="final" x1="328.0")"), std::string::npos);
    EXPECT_NE(svg.find(">delay 800 ms</text>"), std::string::npos);
    EXPECT_NE(svg.find(">speech never started</text>"), std::string::npos);
    // Long texts are cut; markup characters in a text stay text.
    EXPECT_NE(svg.find(">#1 大家好，欢迎来到直播间，今…</text>"), std::string::npos);
    EXPECT_NE(svg.find(">#2 &lt;b&gt;&amp;</text>"), std::string::npos);

    // With no sentences there is no longest bar to scale by, so the chart carries a message
    // instead.
    EXPECT_NE(latency_chart({}).find("No sentence was spoken."), std::string::npos);
}

TEST(Report, EmptyRunStillRenders) {
    // A run that failed before its first event still gets its report. Missing figures are shown as
    // dashes, because a zero would read as a measured time.
    auto text = markdown({"tone", "fakes", "连接失败", {}}, summarize({}));
    EXPECT_NE(text.find("| totalMs (since the session began) | – | – | – | – |"),
              std::string::npos);
    EXPECT_NE(text.find("| delay: final text → first sample of speech | – | – | – | – |"),
              std::string::npos);
    EXPECT_NE(text.find("| delay: final text → first sample of speech | – | – |\n"),
              std::string::npos);
    EXPECT_NE(text.find("- Result: 连接失败"), std::string::npos);
}

TEST(Transcript, ParsesSentencesAndRejectsBadShapes) {
    // The translation of a sentence and the list of terms are both optional; leaving them out
    // gives an empty optional and an empty map, not an error.
    auto script = parse_transcript(
        R"({"sentences":[{"text":"你好","durationMs":1200},{"text":"b","durationMs":5,"translation":"B"}]})");
    ASSERT_TRUE(script.has_value());
    ASSERT_EQ(script->sentences.size(), 2U);
    EXPECT_EQ(script->sentences[0].duration_ms, 1200U);
    EXPECT_FALSE(script->sentences[0].translation.has_value());
    EXPECT_EQ(script->sentences[1].translation, "B");
    EXPECT_TRUE(script->terms.empty());

    auto with_terms = parse_transcript(
        R"({"sentences":[{"text":"欢迎来到直播间","durationMs":1}],"terms":{"直播间":"live stream"}})");
    ASSERT_TRUE(with_terms.has_value());
    EXPECT_EQ(with_terms->terms.at("直播间"), "live stream");

    // The bad inputs go wrong one level at a time: no JSON, a wrong root, a missing or mistyped
    // list, a sentence without a duration, then wrong types for the duration, text, terms and
    // language.
    for (auto bad :
         {"", "[]", "{}", R"({"sentences":{}})", R"({"sentences":[{"text":"a"}]})",
          R"({"sentences":[{"text":"a","durationMs":-1}]})",
          R"({"sentences":[{"text":1,"durationMs":1}]})", R"({"sentences":[],"terms":["a"]})",
          R"({"sentences":[],"terms":{"a":1}})", R"({"language":3,"sentences":[]})"}) {
        EXPECT_FALSE(parse_transcript(bad).has_value()) << bad;
    }
}

// Durations become sample and byte counts; 2^64-1 once wrapped and ran forever.
TEST(Transcript, DurationsAreAtMostADay) {
    // The duration is spliced in as text, so numbers that fit no integer type can be tried too. It
    // belongs to the second sentence, which lets the error prove that it names the right one.
    auto one = [](std::string_view duration) {
        return parse_transcript(
            R"({"sentences":[{"text":"a","durationMs":1},{"text":"b","durationMs":)" +
            std::string(duration) + "}]}");
    };
    // A full day, 86400000 ms, is still allowed; the loop below starts one millisecond above it.
    ASSERT_TRUE(one("86400000").has_value());
    EXPECT_EQ(one("86400000")->sentences.back().duration_ms, max_sentence_ms);
    for (auto duration : {"86400001", "18446744073709551615"}) {
        auto script = one(duration);
        ASSERT_FALSE(script.has_value()) << duration;
        EXPECT_EQ(script.error(), "转写稿格式错误：第 2 句的 durationMs 超过一天（86400000 毫秒）");
    }
    EXPECT_FALSE(one("18446744073709551616").has_value()); // beyond 64 bits: a float
}

TEST(Transcript, LoadsOnlyARegularFileOfBoundedSize) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() /
                  ("parlox-transcript-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto large = folder / "large.json";
    // One byte over the limit is enough. The content is only blanks, so the expected message shows
    // that the size is judged before the text is parsed.
    std::ofstream(large, std::ios::binary) << std::string(max_transcript_bytes + 1, ' ');
    // The device opens like a file but never reaches an end, so the kind of file has to be checked
    // before its content is read.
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
