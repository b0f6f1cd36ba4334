// Pieces of the Linux backend that need no sound server: the stream mixer, /proc parsing,
// and what every opening reports when there is no server.

#include "mic_source.hpp"
#include "process_audio.hpp"
#include "processes.hpp"
#include "speaker_sink.hpp"
#include "stream_mixer.hpp"

#include "parlox/audio/audio_system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

// POSIX leaves this declaration to the program. The last test passes it to posix_spawnp() so that
// the child gets this process's environment.
extern char** environ;

namespace parlox {
namespace {

TEST(StreamMixer, LoneStreamPassesStraightThrough) {
    StreamMixer mixer(4);
    mixer.add(1, std::vector<std::int16_t>{1, 2, 3});
    // With no second stream to wait for, all three samples go out at once, although they are fewer
    // than the slack of 4.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(1, 2, 3));
    EXPECT_TRUE(mixer.take().empty());
}

TEST(StreamMixer, WaitsForALaggingStreamWithinTheSlack) {
    StreamMixer mixer(4);
    mixer.add(1, std::vector<std::int16_t>{10, 10, 10, 10, 10});
    mixer.add(2, std::vector<std::int16_t>{1, 1});
    // Stream 1 is three samples ahead, which is within the slack of 4, so only the two positions
    // both streams have are mixed: 10 + 1. The other three stay queued until stream 2 catches up.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(11, 11));
    mixer.add(2, std::vector<std::int16_t>{1, 1, 1});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(11, 11, 11));
}

TEST(StreamMixer, QuietStreamCountsAsSilenceBeyondTheSlack) {
    StreamMixer mixer(2);
    // An empty block is enough to make the stream known. Without it stream 2 would be alone and
    // all five of its samples would pass straight through.
    mixer.add(1, std::vector<std::int16_t>{});
    mixer.add(2, std::vector<std::int16_t>{30000, 30000, 5, 6, 7});
    // Stream 1 holds nothing: all but the last two samples go out alone.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(30000, 30000, 5));
    mixer.add(1, std::vector<std::int16_t>{10000, 10000});
    // The 6 and 7 held back earlier now meet their partners: 10000 + 6 and 10000 + 7.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(10006, 10007));
    mixer.add(1, std::vector<std::int16_t>{30000});
    mixer.add(2, std::vector<std::int16_t>{30000});
    // 30000 + 30000 is 60000, beyond 16 bits, so the sum is clamped to 32767 instead of wrapping
    // to a negative value.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(32767));
}

TEST(StreamMixer, FinishedStreamIsMixedOutAndNoLongerWaitedFor) {
    StreamMixer mixer(100);
    mixer.add(1, std::vector<std::int16_t>{1, 1, 1});
    mixer.add(2, std::vector<std::int16_t>{2});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(3));
    // Stream 1 still has two samples waiting, well within the slack of 100. Finishing stream 2
    // releases them unmixed, and later samples of stream 1 no longer wait either.
    mixer.finish(2);
    EXPECT_THAT(mixer.take(), testing::ElementsAre(1, 1));
    mixer.add(1, std::vector<std::int16_t>{4});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(4));
}

TEST(Processes, StatFieldsAfterAnAwkwardCommandName) {
    // The name itself holds spaces and brackets, so fields can be counted only after the last
    // closing bracket. From there the state S is field 3, the parent 17 is field 4 and the start
    // time 987654 is field 22.
    std::string line = "4321 (we ird) (x) S 17 4321 4321 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 "
                       "987654 1000 50 18446744073709551615\n";
    auto stat = parse_process_stat(line);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->parent, 17u);
    EXPECT_EQ(stat->start_time, 987654u);
    // The parent could be read here, but the line ends before the start time, so there is no
    // result rather than a partial one.
    EXPECT_EQ(parse_process_stat("12 (short) S 1 2 3"), std::nullopt);
    EXPECT_EQ(parse_process_stat("no name at all"), std::nullopt);
}

TEST(Processes, ExecutableNames) {
    EXPECT_EQ(executable_stem("/usr/bin/pacat"), "pacat");
    EXPECT_EQ(executable_stem("/usr/lib/firefox-esr/firefox-esr"), "firefox-esr");
    // Linux adds " (deleted)" to the executable link once the file is gone. That has to go before
    // the extension can be found: player.bin, then player.
    EXPECT_EQ(executable_stem("/opt/app/player.bin (deleted)"), "player");
    EXPECT_EQ(executable_stem("/"), "");
}

TEST(Processes, NamesAsTheUserStartedThem) {
    struct Case {
        const char* what;
        std::string_view command; // /proc/<pid>/comm
        std::string_view command_line;
        std::string_view executable;
        std::string name;
    };
    using namespace std::string_view_literals;
    // Linux cuts comm to 15 characters, as in gnome-text-edit, so a name of that length may be
    // incomplete and is compared with longer candidates. The sv suffix keeps the NUL bytes that
    // separate the arguments; a plain literal would end at the first one.
    const Case cases[] = {
        {"a link keeps its own name", "paplay\n", "paplay\0--raw\0"sv, "/usr/bin/pacat", "paplay"},
        {"a script is known by its own name", "fetch-news\n",
         "/usr/bin/python3\0/usr/bin/fetch-news\0"sv, "/usr/bin/python3.11", "fetch-news"},
        {"a cut-off name is completed from the command line", "gnome-text-edit\n",
         "/usr/bin/gnome-text-editor\0"sv, "/usr/bin/gnome-text-editor", "gnome-text-editor"},
        {"or from the executable when the command line was rewritten", "gnome-text-edit\n",
         "editor: main window"sv, "/usr/bin/gnome-text-editor", "gnome-text-editor"},
        {"a cut-off name nothing completes stays cut", "a-very-long-nam\n", "other\0"sv,
         "/opt/x/other", "a-very-long-nam"},
        {"the extension goes", "player.bin\n", "./player.bin\0"sv, "/opt/app/player.bin", "player"},
        {"no name from the kernel", "", "", "/opt/app/player.bin (deleted)", "player"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_name(c.command, c.command_line, c.executable), c.name) << c.what;
}

TEST(Processes, OwnProcessHasAStableIdAndIsItsOwnDescendant) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    auto process = open_process(pid);
    ASSERT_TRUE(process) << process.error();
    // This is the name of the test executable, so renaming the build target means changing it here
    // too.
    EXPECT_EQ(process->name, "test_audio_io");
    // The id joins the pid with the start time, so a later process that is given the same pid does
    // not pass for this one.
    EXPECT_EQ(process->app_id, format_app_id(pid, read_process_stat(pid)->start_time));
    EXPECT_FALSE(process->handle.exited());
    EXPECT_TRUE(descends_from(pid, pid));
    EXPECT_TRUE(descends_from(pid, 1));
    EXPECT_FALSE(descends_from(1, pid));
}

TEST(NoSoundServer, EveryOpeningReportsTheServerError) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/parlox-test-socket", 1);
    // PULSE_SERVER has to be set before anything connects. It is not restored, so it also holds
    // for tests that run later in this process.
    auto system = make_audio_system();
    EXPECT_EQ(system->list_endpoints(AudioDeviceKind::Render),
              fail("枚举设备失败：Connection refused"));
    EXPECT_EQ(list_devices(*system), fail("枚举设备失败：Connection refused"));
    // Each layer puts its own words in front of the cause: here the text from list_endpoints()
    // follows that of open_virtual_mic().
    EXPECT_EQ(open_virtual_mic(*system, "parlox_cable").error(),
              "无法枚举虚拟声卡播放端：枚举设备失败：Connection refused");
    EXPECT_EQ(MicSource::open(std::nullopt).error(), "枚举音频设备失败：Connection refused");
    EXPECT_EQ(SpeakerSink::open(std::nullopt).error(), "枚举音频设备失败：Connection refused");
    EXPECT_EQ(system->list_apps(), fail("Connection refused"));

    // A process of our own to listen to.
    pid_t child = -1;
    // posix_spawnp() takes pointers to non-const char, so the arguments live in writable arrays
    // instead of string literals.
    char sleep_name[] = "sleep";
    // Limits how long the child lingers should the test end before it reaches the kill below.
    char seconds[] = "5";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    auto pid = static_cast<std::uint32_t>(child);
    // Built from the child's real start time so that the id names a running process, leaving the
    // sound server as the reason open_app() fails.
    auto id = format_app_id(pid, read_process_stat(pid).value().start_time);
    EXPECT_EQ(system->open_app(id).error(),
              "此系统无法收听指定应用（需要 Windows build 20348 或更新）：Connection refused");
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace parlox
