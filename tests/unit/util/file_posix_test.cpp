#include "file_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace parlox {
namespace {

namespace fs = std::filesystem;

std::string os_text(int error) {
    return std::generic_category().message(error);
}

// The file-size limit kills the writer with SIGXFSZ after 4 KiB of its 1 MiB.
[[noreturn]] void write_until_killed(const fs::path& target) {
    rlimit no_core{0, 0};
    rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_file_atomically(target, std::string(1 << 20, 'x'));
    std::_Exit(0);
}

// A secret is private from its first byte on, also when a leftover of a wider mode is
// taken over, while other files keep the umask's mode.
TEST_F(AtomicWrite, OwnerOnlyFilesAreNeverReadableByOthers) {
    auto mode_of = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_mode & 0777;
    };
    auto target = m_folder / "overlay.json";
    put_file(m_folder / "overlay.json.tmp", "leftover");
    ::chmod((m_folder / "overlay.json.tmp").c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(target, "secret", {}, FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(contents_of(target), "secret");

    auto shared = m_folder / "report.md";
    auto mask = ::umask(022);
    ASSERT_TRUE(write_file_atomically(shared, "text"));
    ::umask(mask);
    EXPECT_EQ(mode_of(shared), 0644u);
}

TEST_F(AtomicWrite, AWriterKilledMidWriteLeavesNothingAfterTheNextWrite) {
    auto target = m_folder / "clones.json";
    put_file(target, "old");
    for (int kill = 0; kill < 3; ++kill) {
        EXPECT_EXIT(write_until_killed(target), testing::KilledBySignal(SIGXFSZ), "");
        EXPECT_EQ(contents_of(target), "old");
    }
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(contents_of(target), "new");
    EXPECT_EQ(names(), std::set<std::string>{"clones.json"});
}

// Nothing here waits: a FIFO at the target or in the temporary's place is refused at once.
TEST_F(AtomicWrite, FailuresNameTheStepAndTheSystemsReason) {
    put_file(m_folder / "file", "");
    fs::create_directories(m_folder / "busy.tmp");
    fs::create_directories(m_folder / "folder" / "inside");
    fs::create_symlink(m_folder / "elsewhere", m_folder / "linked.tmp");
    ASSERT_EQ(::mkfifo((m_folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_folder / "zero.json");
    put_file(m_folder / "queued.json", "old");
    ASSERT_EQ(::mkfifo((m_folder / "queued.json.tmp").c_str(), 0600), 0);
    const std::string not_a_file = "不是普通文件";
    struct Case {
        fs::path target;
        std::string_view temporary;
        WriteStep step;
        std::string reason;
    };
    const Case cases[] = {
        {m_folder / "file" / "x.json", {}, WriteStep::CreateFolder, os_text(ENOTDIR)},
        {m_folder / "busy", {}, WriteStep::WriteTemporary, os_text(EISDIR)},
        {m_folder / "linked", {}, WriteStep::WriteTemporary, os_text(ELOOP)},
        {m_folder / "folder", {}, WriteStep::Replace, os_text(EISDIR)},
        {m_folder / "fifo.json", {}, WriteStep::Replace, not_a_file},
        {m_folder / "zero.json", {}, WriteStep::Replace, not_a_file},
        {m_folder / "queued.json", {}, WriteStep::WriteTemporary, not_a_file},
    };
    for (const auto& c : cases) {
        auto written = write_file_atomically(c.target, "content", c.temporary);
        ASSERT_FALSE(written) << c.target;
        EXPECT_EQ(written.error().step, c.step) << c.target;
        EXPECT_EQ(written.error().reason, c.reason) << c.target;
    }
    EXPECT_FALSE(fs::exists(m_folder / "elsewhere"));
    EXPECT_FALSE(fs::exists(m_folder / "folder.tmp")); // never made for a target it cannot replace
    EXPECT_TRUE(fs::is_fifo(m_folder / "fifo.json"));
    EXPECT_TRUE(fs::is_symlink(m_folder / "zero.json"));
    EXPECT_EQ(contents_of(m_folder / "queued.json"), "old");
    EXPECT_EQ((WriteError{WriteStep::Replace, "Is a directory"}.message()),
              "替换文件失败：Is a directory");
}

// A link the user made to keep the file elsewhere stays a link.
TEST_F(AtomicWrite, WritesThroughALinkToTheFileItNames) {
    fs::create_directories(m_folder / "kept");
    put_file(m_folder / "kept" / "real.json", "old");
    fs::create_symlink("kept/real.json", m_folder / "relative.json");
    fs::create_symlink(m_folder / "relative.json", m_folder / "chained.json");
    fs::create_symlink(m_folder / "kept" / "new.json", m_folder / "dangling.json");

    ASSERT_TRUE(write_file_atomically(m_folder / "relative.json", "one"));
    EXPECT_EQ(contents_of(m_folder / "kept" / "real.json"), "one");
    ASSERT_TRUE(write_file_atomically(m_folder / "chained.json", "two", "chained.tmp"));
    EXPECT_EQ(contents_of(m_folder / "kept" / "real.json"), "two");
    ASSERT_TRUE(write_file_atomically(m_folder / "dangling.json", "three"));
    EXPECT_EQ(contents_of(m_folder / "kept" / "new.json"), "three");

    for (auto link : {"relative.json", "chained.json", "dangling.json"})
        EXPECT_TRUE(fs::is_symlink(m_folder / link)) << link;
    EXPECT_EQ(names(),
              (std::set<std::string>{"chained.json", "dangling.json", "kept", "relative.json"}));
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(m_folder / "kept"))
        kept.insert(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(kept, (std::set<std::string>{"new.json", "real.json"}));
}

// In a death test's child: the rest runs as an ordinary user, who owns `folder`, so that
// the folder's mode binds (root may list any folder).
void become_owner_of(const fs::path& folder) {
    if (::geteuid() != 0)
        return;
    constexpr uid_t nobody = 65534;
    if (::chown(folder.c_str(), nobody, nobody) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        std::perror("cannot become an ordinary user");
        std::_Exit(3);
    }
}

// Once renamed, the file holds the new content: a folder that its owner may write but not
// read cannot be synced afterwards, and the write has still succeeded.
TEST_F(AtomicWrite, AFolderThatCannotBeSyncedAfterTheRenameIsNoFailure) {
    auto folder = m_folder / "unreadable";
    fs::create_directories(folder);
    put_file(folder / "preferences.json", "old");
    EXPECT_EXIT(
        {
            become_owner_of(folder);
            fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
            auto written = write_file_atomically(folder / "preferences.json", "new");
            if (!written) {
                std::cerr << written.error().message() << '\n';
                std::_Exit(1);
            }
            std::_Exit(contents_of(folder / "preferences.json") == "new" ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    fs::permissions(folder, fs::perms::owner_all);
}

// Start-up clears what killed writers left, but never a live writer's file, and never
// follows or opens what sits in a temporary's place.
TEST_F(AtomicWrite, AnAbandonedTemporaryIsRemovedUnlessAWriterHoldsIt) {
    auto target = m_folder / "clones.json";
    EXPECT_EXIT(write_until_killed(target), testing::KilledBySignal(SIGXFSZ), "");
    ASSERT_TRUE(fs::exists(m_folder / "clones.json.tmp"));
    put_file(m_folder / "held.tmp", "a live writer's");
    int held = ::open((m_folder / "held.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(::mkfifo((m_folder / "fifo.tmp").c_str(), 0600), 0);
    put_file(m_folder / "elsewhere", "kept");
    fs::create_symlink(m_folder / "elsewhere", m_folder / "link.tmp");

    for (auto name : {"clones.json.tmp", "held.tmp", "fifo.tmp", "link.tmp", "missing.tmp"}) {
        auto removed = remove_abandoned_temporary(m_folder / name);
        EXPECT_TRUE(removed) << name << ": " << removed.error();
    }
    ::close(held);
    EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "held.tmp"}));
    EXPECT_EQ(contents_of(m_folder / "elsewhere"), "kept");
}

// A picked file is read only if it is the file itself; the rest is as for any file.
TEST_F(ReadFile, APickedFileMustNotBeALink) {
    put_file(m_folder / "real.wav", "RIFF");
    fs::create_symlink(m_folder / "real.wav", m_folder / "link.wav");
    ASSERT_EQ(::mkfifo((m_folder / "fifo.wav").c_str(), 0600), 0);
    fs::create_directory(m_folder / "folder.wav");

    EXPECT_EQ(read_picked_file(m_folder / "real.wav", 4).value_or(""), "RIFF");
    for (auto name : {"link.wav", "fifo.wav", "folder.wav"}) {
        auto read = read_picked_file(m_folder / name, 4);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, ReadError::Kind::NotAFile) << name;
    }
    EXPECT_EQ(read_picked_file(m_folder / "real.wav", 3).error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(read_picked_file(m_folder / "missing.wav", 4).error().kind, ReadError::Kind::Missing);
}

// Every refusal comes at once: nothing here waits for a writer or reads without end.
TEST_F(ReadFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
    put_file(m_folder / "small", "12345");
    put_file(m_folder / "empty", "");
    fs::create_directory(m_folder / "folder");
    ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(m_folder / "small", m_folder / "link");

    using Kind = ReadError::Kind;
    struct Case {
        fs::path path;
        std::size_t limit;
        std::optional<std::string> content;
        Kind kind = Kind::System;
        std::string reason;
    };
    const Case cases[] = {
        {m_folder / "small", 5, "12345"},
        {m_folder / "empty", 0, ""},
        {m_folder / "link", 5, "12345"},
        {m_folder / "small", 4, std::nullopt, Kind::TooLarge, "文件超过 4 字节"},
        {m_folder / "missing", 5, std::nullopt, Kind::Missing, os_text(ENOENT)},
        {m_folder / "small" / "x", 5, std::nullopt, Kind::System, os_text(ENOTDIR)},
        {m_folder / "folder", 5, std::nullopt, Kind::NotAFile, os_text(EISDIR)},
        {m_folder / "fifo", 5, std::nullopt, Kind::NotAFile, "不是普通文件"},
        {"/dev/zero", 1 << 20, std::nullopt, Kind::NotAFile, "不是普通文件"},
        // Sized 0 on disk, yet longer than the limit when read.
        {"/proc/self/maps", 16, std::nullopt, Kind::Grew, "文件超过 16 字节"},
    };
    for (const auto& c : cases) {
        auto read = read_file(c.path, c.limit);
        if (c.content) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().reason;
            EXPECT_EQ(*read, *c.content) << c.path;
            continue;
        }
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind, c.kind) << c.path;
        EXPECT_EQ(read.error().reason, c.reason) << c.path;
    }
}

} // namespace
} // namespace parlox
