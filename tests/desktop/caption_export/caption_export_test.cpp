/*
 * Turns caption history into timed subtitle cues and exports them to a file, checking each step
 * and then the whole way. The cue tests call history_cues directly on hand-made lines. The export
 * tests go through export_captions, which asks a scripted dialog for a path and writes there. An
 * export ends in one of three ways: an object with the path, null when the user cancels, or an
 * error. The tests check the files on disk as well as the answer.
 */
#include "parlox/caption_export/caption_export.hpp"

#include "support/error_of.hpp"
#include "support/run_task.hpp"
#include "support/scripted_save_dialog.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parlox::caption_export {
namespace {

using nlohmann::json;
using test::error_of;
using test::run_task;
using test::ScriptedSaveDialog;

using Lines = std::vector<studio::CaptionLine>;

// The id is made from the time, so two lines with the same time would share one.
studio::CaptionLine line(std::uint64_t created, std::string source, std::string target,
                         studio::Speaker speaker = studio::Speaker::Me) {
    return {.id = std::to_string(created),
            .created = created,
            .source = std::move(source),
            .target = std::move(target),
            .speaker = speaker};
}

TEST(HistoryCues, TimedFromTheFirstLineUntilTheNext) {
    struct Case {
        const char* name;
        Lines lines;
        std::vector<SubtitleCue> cues;
    };
    // Times are in milliseconds and count from the earliest line, not from the first in the list:
    // with lines made at 12,500, 10,000 and 11,000, the one at 10,000 becomes 0 and the others
    // 2,500 and 1,000. A cue ends where the next begins, but lasts longest_cue_ms at most, and the
    // last cue runs that long: 2,500 to 8,500, so 6,000. A line with neither text gives no cue,
    // while either text alone is enough for one.
    const Case cases[] = {
        {"no lines", {}, {}},
        {"nothing said", {line(5000, "", "")}, {}},
        {"each until the next, both speakers, in order of making",
         {line(12'500, "再见", "Bye"), line(10'000, "你好", "Hello"),
          line(11'000, "Hi", "嗨", studio::Speaker::Peer)},
         {{0, 1000, "你好", "Hello"}, {1000, 2500, "Hi", "嗨"}, {2500, 8500, "再见", "Bye"}}},
        {"a long pause ends the cue early",
         {line(1000, "一", "One"), line(60'000, "二", "")},
         {{0, longest_cue_ms, "一", "One"}, {59'000, 59'000 + longest_cue_ms, "二", ""}}},
        {"a translation alone is a cue", {line(0, "", "Only")}, {{0, longest_cue_ms, "", "Only"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(history_cues(c.lines), c.cues) << c.name;
}

TEST(CaptionFormat, NamesAndExtensions) {
    EXPECT_EQ(caption_format("srt"), CaptionFormat::SubRip);
    EXPECT_EQ(caption_format("vtt"), CaptionFormat::WebVtt);
    // Names are matched exactly, so capitals are refused like an unknown format.
    EXPECT_EQ(caption_format("SRT"), std::nullopt);
    EXPECT_EQ(caption_format(""), std::nullopt);
    EXPECT_EQ(extension(CaptionFormat::SubRip), "srt");
    EXPECT_EQ(extension(CaptionFormat::WebVtt), "vtt");
}

class ExportCaptions : public ::testing::Test {
protected:
    test::TestFolder m_folder;
    // Made 2.5 seconds apart, so the first cue ends at 2.5 seconds.
    Lines m_lines = {line(1000, "你好", "Hello"), line(3500, "谢谢", "Thanks")};
};

TEST_F(ExportCaptions, WritesTheChosenFile) {
    auto path = m_folder.path() / "stream.srt";
    ScriptedSaveDialog dialog{std::optional(path)};
    auto answer = run_task(export_captions(dialog, m_lines, CaptionFormat::SubRip));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json({{"path", path.string()}}));
    EXPECT_EQ(dialog.asked(), std::vector<std::string>{"parlox-captions.srt"});
    // The line made at 1000 becomes time zero. The second starts at 3500 - 1000 = 2500 ms and,
    // being last, stays for the full 6 seconds, until 8.5. An empty line ends each cue, the last
    // one included.
    EXPECT_EQ(test::read_text(path), "1\n00:00:00,000 --> 00:00:02,500\n你好\nHello\n\n"
                                     "2\n00:00:02,500 --> 00:00:08,500\n谢谢\nThanks\n\n");

    auto vtt = m_folder.path() / "stream.vtt";
    ScriptedSaveDialog vtt_dialog{std::optional(vtt)};
    ASSERT_TRUE(run_task(export_captions(vtt_dialog, m_lines, CaptionFormat::WebVtt)));
    EXPECT_EQ(vtt_dialog.asked(), std::vector<std::string>{"parlox-captions.vtt"});
    // WebVTT differs in its header line and in the point, not a comma, before the milliseconds.
    EXPECT_TRUE(test::read_text(vtt).starts_with("WEBVTT\n\n1\n00:00:00.000 --> 00:00:02.500\n"));
}

TEST_F(ExportCaptions, CancelledFailedOrEmptyWritesNothing) {
    // A dialog that worked but returned no path: the user cancelled. The export then succeeds with
    // null, so callers must not take a success to mean that a file exists.
    ScriptedSaveDialog cancelled{std::optional<std::filesystem::path>{}};
    auto answer = run_task(export_captions(cancelled, m_lines, CaptionFormat::SubRip));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());

    ScriptedSaveDialog broken(fail("对话框打不开"));
    // The dialog's own error comes through unchanged, without the prefix that failed writes get.
    EXPECT_EQ(error_of(run_task(export_captions(broken, m_lines, CaptionFormat::SubRip))),
              "对话框打不开");

    // An empty history is refused before the dialog opens, so nobody picks a name for a file that
    // cannot be written.
    ScriptedSaveDialog unused{std::optional(m_folder.path() / "never.srt")};
    EXPECT_EQ(error_of(run_task(export_captions(unused, {}, CaptionFormat::SubRip))),
              nothing_to_export);
    EXPECT_TRUE(unused.asked().empty());

    // A folder where the file should go cannot be replaced.
    auto folder = m_folder.path() / "taken.srt";
    std::filesystem::create_directory(folder);
    ScriptedSaveDialog onto_folder{std::optional(folder)};
    auto refused = run_task(export_captions(onto_folder, m_lines, CaptionFormat::SubRip));
    EXPECT_TRUE(error_of(refused).starts_with("导出字幕失败：")) << error_of(refused);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder made above is the only entry: the failed write left no partial or temporary file
    // beside it, and the exports before it wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.path()), {}), 1);
}

} // namespace
} // namespace parlox::caption_export
