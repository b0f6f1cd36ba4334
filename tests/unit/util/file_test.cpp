#include "parlox/util/file.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace parlox {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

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

class AtomicWrite : public testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("parlox-file-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The names in the folder, so a leftover temporary file shows.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path m_folder;
};

TEST_F(AtomicWrite, MakesFoldersAndReplacesTheFile) {
    auto target = m_folder / "a" / "b" / "report.md";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    EXPECT_EQ(contents_of(target), "first");
    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(contents_of(target), "");
    ASSERT_TRUE(write_file_atomically(target, "third"));
    EXPECT_EQ(contents_of(target), "third");
    EXPECT_EQ(fs::directory_iterator(target.parent_path())->path(), target);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST_F(AtomicWrite, TakesOverALeftoverOfTheNamedTemporary) {
    put_file(m_folder / "preferences.json", "old");
    put_file(m_folder / "preferences.tmp", "a longer half-written leftover");
    ASSERT_TRUE(write_file_atomically(m_folder / "preferences.json", "new", "preferences.tmp"));
    EXPECT_EQ(contents_of(m_folder / "preferences.json"), "new");
    EXPECT_EQ(names(), std::set<std::string>{"preferences.json"});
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

TEST_F(AtomicWrite, WritersOfOneFileTakeTurns) {
    auto target = m_folder / "shared.json";
    constexpr std::size_t size = 256 * 1024;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (char fill : {'a', 'b', 'c', 'd'}) {
        writers.emplace_back([&, fill] {
            for (int round = 0; round < 10; ++round) {
                if (!write_file_atomically(target, std::string(size, fill)))
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    auto content = contents_of(target);
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(content, std::string(size, content.front()));
    EXPECT_EQ(names(), std::set<std::string>{"shared.json"});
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

class ReadFile : public AtomicWrite {};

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

TEST(DescribeSize, NamesTheLargestWholeUnit) {
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "1 字节"},
        {1000, "1000 字节"},
        {1024, "1 KiB"},
        {1536, "1536 字节"},
        {std::size_t{4} << 20, "4 MiB"},
        {std::size_t{512} << 20, "512 MiB"},
        {std::size_t{1} << 30, "1 GiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(describe_size(bytes), text) << bytes;
}

} // namespace
} // namespace parlox
