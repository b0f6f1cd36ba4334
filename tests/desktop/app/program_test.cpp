// The program's command line, and the file dialogs asked of a program of the user's.

#include "parlox/app/options.hpp"
#include "parlox/app/program_dialogs.hpp"
#include "parlox/runtime/task_handle.hpp"

#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace parlox::app {
namespace {

namespace fs = std::filesystem;
using Mode = ProgramOptions::Mode;

std::optional<ProgramOptions> parsed(std::vector<std::string_view> options) {
    return parse_options(options);
}

TEST(ProgramOptions, ReadsEachWayToStart) {
    struct Case {
        std::vector<std::string_view> options;
        std::optional<ProgramOptions> expected;
    };
    // nullopt means the command line is refused as a whole. That covers a mode combined with
    // another option, an option given twice, a missing or empty value, and a word that is not a
    // known option. In "--browser-command", "--browser" the second word is refused as a value, so
    // a forgotten command does not swallow the option after it.
    const Case cases[] = {
        {{}, ProgramOptions{}},
        {{"--bridge"}, ProgramOptions{.mode = Mode::Bridge}},
        {{"--help"}, ProgramOptions{.mode = Mode::Help}},
        {{"--version"}, ProgramOptions{.mode = Mode::Version}},
        {{"--browser"}, ProgramOptions{.browser = true}},
        // A browser command is the browser shell without the browser.
        {{"--browser-command", "./open-url"},
         ProgramOptions{.browser = true, .browser_command = "./open-url"}},
        {{"--dialog-command", "pick", "--browser", "--browser-command", "open"},
         ProgramOptions{.browser = true, .browser_command = "open", .dialog_command = "pick"}},
        {{"--dialog-command", "pick"}, ProgramOptions{.dialog_command = "pick"}},
        {{"--bridge", "--browser"}, std::nullopt},
        {{"--browser", "--help"}, std::nullopt},
        {{"--browser", "--browser"}, std::nullopt},
        {{"--browser-command"}, std::nullopt},
        {{"--browser-command", ""}, std::nullopt},
        {{"--browser-command", "--browser"}, std::nullopt},
        {{"--browser-command", "a", "--browser-command", "b"}, std::nullopt},
        {{"--dialog-command"}, std::nullopt},
        {{"--unknown"}, std::nullopt},
        {{"console"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.options), c.expected) << testing::PrintToString(c.options);
}

// Hands finished runs straight to chosen_path, so no program is started. Only the first line of
// the output counts, without its "\r". A clean exit with an empty first line is a success holding
// no path, which is not the same as an error. The exit status goes before the output: status 1
// fails even though a path was printed.
TEST(ProgramDialogs, TheProgramsAnswerIsTheChosenPath) {
    using Chosen = Result<std::optional<fs::path>>;
    struct Case {
        Result<process::Finished> finished;
        Chosen expected;
    };
    const Case cases[] = {
        {process::Finished{0, "/home/ann/captions.srt\n"}, fs::path("/home/ann/captions.srt")},
        {process::Finished{0, "/tmp/a b.wav\r\nignored\n"}, fs::path("/tmp/a b.wav")},
        {process::Finished{0, ""}, std::optional<fs::path>()},
        {process::Finished{0, "\n"}, std::optional<fs::path>()},
        {process::Finished{1, "/tmp/x.srt\n"}, fail("文件对话框程序失败（退出状态 1）。")},
        {fail("No such file or directory"),
         fail("无法运行文件对话框程序：No such file or directory")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chosen_path(c.finished), c.expected)
            << (c.finished ? c.finished->output : c.finished.error());
    // A relative answer is resolved against this process's current directory.
    EXPECT_EQ(chosen_path(process::Finished{0, "relative.srt\n"}),
              Chosen(fs::current_path() / "relative.srt"));
}

TEST(ProgramDialogs, AskTheProgramWithWhatEachDialogIsFor) {
    test::TestFolder folder;
    const auto program = folder / "dialog";
    const auto asked = folder / "asked";
    // The script appends its arguments to the "asked" file and prints a path ending in the first
    // one, so the answer shows which dialog was asked for. The unnamed stream is closed at the end
    // of this statement; the script has to be complete, and no longer open for writing, before it
    // is run.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> " << asked.string()
                           << "\necho \"/picked/$1\"\n";
    ::chmod(program.c_str(), 0700);
    ProgramDialogs dialogs(program.string());
    Runtime runtime(2);
    EXPECT_EQ(block_on(runtime, dialogs.pick_wav()), fs::path("/picked/open-wav"));
    EXPECT_EQ(
        block_on(runtime, dialogs.choose("帕洛 字幕.srt", caption_export::CaptionFormat::SubRip)),
        fs::path("/picked/save"));
    std::ifstream seen(asked);
    // One line for each run, in the order of the calls. The suggested name follows "save" with its
    // space and its Chinese characters intact.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}),
              "open-wav\nsave 帕洛 字幕.srt\n");
}

} // namespace
} // namespace parlox::app
