// The application's folders and the removal of the retired settings file.

#include "parlox/app/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parlox::app {
namespace {

namespace fs = std::filesystem;

// Checks where the application's folders lie and what is cleared from the data folder at start.
// The folder functions get their variables from a map, so the real environment plays no part. The
// cleaning functions work on a fresh temporary directory for each test and report to a string
// stream, where an empty stream means nothing was worth telling. One test needs a read-only file
// system and makes it in a child process.
PathEnvironment environment(std::map<std::string, std::string> variables) {
    PathEnvironment env;
    // Captures the map by copy, since the function outlives the parameter. A name missing from the
    // map counts as unset.
    env.variable = [variables](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
    return env;
}

TEST(Folders, FollowTheBaseDirectories) {
    // With HOME alone the XDG defaults apply: .config for settings and .local/share for data.
    auto home = environment({{"HOME", "/home/ann"}});
    EXPECT_EQ(application_data_dir(home).value(), fs::path("/home/ann/.config/com.parlox.app"));
    EXPECT_EQ(webview_data_dir(home).value(),
              fs::path("/home/ann/.local/share/com.parlox.app/webview"));

    auto xdg = environment(
        {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(application_data_dir(xdg).value(), fs::path("/cfg/com.parlox.app"));
    EXPECT_EQ(webview_data_dir(xdg).value(), fs::path("/data/com.parlox.app/webview"));
    EXPECT_EQ(browser_profile_dir(xdg).value(), fs::path("/data/com.parlox.app/browser"));

    // With neither HOME nor an XDG variable there is nothing to build a path on, so each function
    // fails instead of returning a relative one.
    EXPECT_FALSE(application_data_dir(environment({})));
    EXPECT_FALSE(webview_data_dir(environment({})));
    EXPECT_FALSE(browser_profile_dir(environment({})));
}

class RetiredSettings : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "parlox-folders-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's, so it needs the string's own buffer, and
        // the path is read from there afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::ostringstream m_errors;
};

TEST_F(RetiredSettings, IsDeletedAndItsAbsenceIsFine) {
    std::ofstream(m_dir / "product.json") << "{}";
    std::ofstream(m_dir / "preferences.json") << "{}";
    remove_retired_settings(m_dir, m_errors);
    EXPECT_FALSE(fs::exists(m_dir / "product.json"));
    EXPECT_TRUE(fs::exists(m_dir / "preferences.json"));

    remove_retired_settings(m_dir, m_errors);
    remove_retired_settings(m_dir / "not-made-yet", m_errors);
    EXPECT_EQ(m_errors.str(), "");
}

// Runs `check` in a child process that sees `folder` as an empty read-only file system (a
// mount namespace of its own: nothing changes for anyone else). Its exit code, or nothing
// where this machine allows no such mount.
std::optional<int> in_read_only_folder(const fs::path& folder, const std::function<int()>& check) {
    // Exit code for "could not mount"; `check` must not return it, or its result would be taken
    // for a missing mount.
    constexpr int no_mount = 77;
    pid_t child = ::fork();
    if (child == 0) {
        // The first call works with the needed privilege; otherwise a user namespace of its own
        // may grant it.
        bool unshared = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
        // Mounts are made private first, so that the tmpfs does not spread back to the parent's
        // namespace. The child leaves through _exit, which skips the exit handlers and stream
        // flushing it inherited from the test program.
        if (!unshared || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
            ::_exit(no_mount);
        ::_exit(check());
    }
    int status = 0;
    // A failed fork or a child that died of a signal gives -1, which a test sees as a failure and
    // not as a reason to skip.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == no_mount)
        return std::nullopt;
    return WEXITSTATUS(status);
}

TEST_F(RetiredSettings, ItsAbsenceFromAReadOnlyFolderIsFine) {
    auto result = in_read_only_folder(m_dir, [&] {
        remove_retired_settings(m_dir, m_errors);
        // The child writes to its own copy of m_errors, which the parent cannot see, so the text
        // goes to stderr and the verdict into the exit code.
        std::cerr << m_errors.str();
        return m_errors.str().empty() ? 0 : 1;
    });
    if (!result)
        GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(*result, 0);
}

TEST_F(RetiredSettings, AFailureIsReportedAndNothingElseChanges) {
    // A directory that is not empty cannot be removed as a file. It also shows that the removal
    // does not descend: "kept" must survive.
    fs::create_directories(m_dir / "product.json" / "kept");
    remove_retired_settings(m_dir, m_errors);
    EXPECT_TRUE(m_errors.str().starts_with("Could not remove retired settings file: "));
    EXPECT_TRUE(fs::exists(m_dir / "product.json" / "kept"));
}

// What a writer killed mid-write leaves goes at start; a live writer's file (another
// window saving just then) and everything else stay.
TEST_F(RetiredSettings, LeftoverTemporariesAreRemovedAtStart) {
    for (auto name : {"preferences.tmp", "voice-catalog.json.tmp", "preferences.json", "notes"})
        std::ofstream(m_dir / name) << "{";
    // Opening a FIFO for reading normally waits for a writer, so the cleanup must get past this
    // one without hanging. It is expected to be gone afterwards.
    ASSERT_EQ(::mkfifo((m_dir / "clones.json.tmp").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder.tmp");
    int held = ::open((m_dir / "voice-catalog.json.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file, not to the process, so this one stands in the way of the
    // cleanup even though both run in the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    remove_leftover_temporaries(m_dir, m_errors);
    remove_leftover_temporaries(m_dir / "not-made-yet", m_errors);
    ::close(held);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.insert(entry.path().filename().string());
    // Gone are "preferences.tmp" and the FIFO. The locked temporary stays, and so does
    // "folder.tmp", a directory despite its ending.
    EXPECT_EQ(names, (std::set<std::string>{"folder.tmp", "notes", "preferences.json",
                                            "voice-catalog.json.tmp"}));
    EXPECT_EQ(m_errors.str(), "");
}

} // namespace
} // namespace parlox::app
