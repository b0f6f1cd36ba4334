#include "file_fixture.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace parlox {
namespace {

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

TEST_F(AtomicWrite, FailuresNameTheStepAndTheSystemsReason) {
    put_file(m_folder / "file", "");
    fs::create_directories(m_folder / "busy.tmp");
    fs::create_directories(m_folder / "folder" / "inside");
    fs::create_symlink(m_folder / "elsewhere", m_folder / "linked.tmp");
    struct Case {
        fs::path target;
        std::string_view temporary;
        WriteStep step;
        int error;
    };
    const Case cases[] = {
        {m_folder / "file" / "x.json", {}, WriteStep::CreateFolder, ENOTDIR},
        {m_folder / "busy", {}, WriteStep::WriteTemporary, EISDIR},
        {m_folder / "linked", {}, WriteStep::WriteTemporary, ELOOP},
        {m_folder / "folder", {}, WriteStep::Replace, EISDIR},
    };
    for (const auto& c : cases) {
        auto written = write_file_atomically(c.target, "content", c.temporary);
        ASSERT_FALSE(written) << c.target;
        EXPECT_EQ(written.error().step, c.step) << c.target;
        EXPECT_EQ(written.error().reason, os_text(c.error)) << c.target;
    }
    EXPECT_FALSE(fs::exists(m_folder / "elsewhere"));
    EXPECT_FALSE(fs::exists(m_folder / "folder.tmp")); // dropped after the failed rename
    EXPECT_EQ((WriteError{WriteStep::Replace, "Is a directory"}.message()),
              "替换文件失败：Is a directory");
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
        {m_folder / "folder", 5, std::nullopt, Kind::System, os_text(EISDIR)},
        {m_folder / "fifo", 5, std::nullopt, Kind::NotAFile, "不是普通文件"},
        {"/dev/zero", 1 << 20, std::nullopt, Kind::NotAFile, "不是普通文件"},
        // Sized 0 on disk, yet longer than the limit when read.
        {"/proc/self/maps", 16, std::nullopt, Kind::TooLarge, "文件超过 16 字节"},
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
