// Programs started and run as the console starts its browser and a dialog program: what
// they answer, and what of this program they must not get.

#include "parlox/process/process.hpp"
#include "parlox/runtime/task_handle.hpp"

#include "support/eventually.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace parlox::process {
namespace {

using namespace std::chrono_literals;

Result<Finished> run_now(Runtime& runtime, CommandLine command, std::size_t limit = 1024) {
    return block_on(runtime, run(std::move(command), limit));
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(Process, RunAnswersTheOutputAndHowTheProgramEnded) {
    Runtime runtime(2);
    struct Case {
        std::string script;
        std::size_t limit;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"echo 帕洛; echo error >&2", 1024, 0, "帕洛\n"},
        {"printf 0123456789abcdef; exit 3", 10, 3, "0123456789"},
        {"kill -TERM $$", 1024, 128 + SIGTERM, ""},
        // Nothing to read on standard input: the program does not wait for it.
        {"cat; echo read", 1024, 0, "read\n"},
        // SIGPIPE is the child's again, though this program ignores it.
        {"kill -PIPE $$; echo ignored", 1024, 128 + SIGPIPE, ""},
    };
    ::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        auto finished = run_now(runtime, {"sh", "-c", c.script}, c.limit);
        ASSERT_TRUE(finished) << c.script << ": " << finished.error();
        EXPECT_EQ(finished->status, c.status) << c.script;
        EXPECT_EQ(finished->output, c.output) << c.script;
    }
    ::signal(SIGPIPE, SIG_DFL);
}

TEST(Process, AMissingProgramIsAFailure) {
    Runtime runtime(2);
    EXPECT_FALSE(run_now(runtime, {"/nonexistent/program"}));
    EXPECT_FALSE(run_now(runtime, {}));
    EXPECT_FALSE(start({"parlox-no-such-program"}, Output::Discarded));
}

// A child holding the console's listening socket would keep the port from the next start.
TEST(Process, ChildrenGetNoneOfThisProgramsDescriptors) {
    Runtime runtime(2);
    int inherited = ::dup2(::open("/dev/null", O_RDONLY), 60);
    ASSERT_EQ(inherited, 60);
    auto finished =
        run_now(runtime, {"sh", "-c", "test -e /proc/self/fd/60 && echo open || echo closed"});
    ::close(inherited);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->output, "closed\n");
}

TEST(Process, StartDoesNotWait) {
    test::TestFolder folder;
    const auto mark = folder / "started";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        start({"sh", "-c", "sleep 0.3; echo yes > \"$0\"", mark.string()}, Output::Inherited));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(test::eventually([&] { return file_text(mark) == "yes\n"; }));
}

TEST(Process, AnAbandonedRunStopsItsProgram) {
    Runtime runtime(2);
    test::TestFolder folder;
    const auto pid_file = folder / "pid";
    auto running = spawn(
        runtime, run({"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.string()}, 1024));
    ASSERT_TRUE(test::eventually([&] { return file_text(pid_file).ends_with('\n'); }));
    const auto pid = std::stoi(file_text(pid_file));
    running.abort();
    running.wait();
    // Ended and reaped: no such process any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, FindsProgramsOnTheSearchPath) {
    auto shell = find_program("sh");
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->is_absolute()) << shell->string();
    EXPECT_EQ(find_program(shell->string()), shell);
    EXPECT_FALSE(find_program("parlox-no-such-program"));
    EXPECT_FALSE(find_program("/etc/passwd"));
    EXPECT_FALSE(find_program(""));
}

} // namespace
} // namespace parlox::process
