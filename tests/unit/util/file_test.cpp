/*
 * Tests atomic writes, size-limited reads and the wording of sizes through the standard library
 * alone, with no calls of one operating system. The write tests look at the target and also at
 * what else lies in its folder, since a write must replace the content and take its temporary file
 * away. The read tests compare the content or, for a refusal, the kind of error.
 */
#include "file_fixture.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace parlox {
namespace {

TEST_F(AtomicWrite, MakesFoldersAndReplacesTheFile) {
    auto target = m_folder / "a" / "b" / "report.md";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    EXPECT_EQ(contents_of(target), "first");
    // Empty content is a valid write and must leave an empty file, not the old text.
    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(contents_of(target), "");
    ASSERT_TRUE(write_file_atomically(target, "third"));
    EXPECT_EQ(contents_of(target), "third");
    // The first entry is the target and the count is 1, so no temporary file stayed behind.
    EXPECT_EQ(fs::directory_iterator(target.parent_path())->path(), target);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST_F(AtomicWrite, TakesOverALeftoverOfTheNamedTemporary) {
    put_file(m_folder / "preferences.json", "old");
    // Longer than the new content, so a writer that did not cut the leftover short would leave its
    // tail after "new".
    put_file(m_folder / "preferences.tmp", "a longer half-written leftover");
    ASSERT_TRUE(write_file_atomically(m_folder / "preferences.json", "new", "preferences.tmp"));
    EXPECT_EQ(contents_of(m_folder / "preferences.json"), "new");
    EXPECT_EQ(names(), std::set<std::string>{"preferences.json"});
}

TEST_F(AtomicWrite, WritersOfOneFileTakeTurns) {
    // Four threads write the same target ten times each. Every write uses one repeated letter, so
    // a file mixed from two writers would show.
    auto target = m_folder / "shared.json";
    constexpr std::size_t size = 256 * 1024;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (char fill : {'a', 'b', 'c', 'd'}) {
        // `fill` is captured by value because the loop variable changes while the threads run.
        writers.emplace_back([&, fill] {
            for (int round = 0; round < 10; ++round) {
                if (!write_file_atomically(target, std::string(size, fill)))
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    // A writer that meets another must wait for its turn, not fail.
    EXPECT_EQ(failures, 0);
    auto content = contents_of(target);
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(content, std::string(size, content.front()));
    EXPECT_EQ(names(), std::set<std::string>{"shared.json"});
}

TEST_F(ReadFile, ReadsWholeFilesWithinTheLimit) {
    put_file(m_folder / "small", "12345");
    put_file(m_folder / "empty", "");
    // Names beyond ASCII reach the system whole.
    put_file(m_folder / path_from_utf8("字幕 ü.txt"), "é");
    const std::pair<fs::path, std::string> cases[] = {
        {m_folder / "small", "12345"},
        {m_folder / "empty", ""},
        {m_folder / path_from_utf8("字幕 ü.txt"), "é"},
    };
    for (const auto& [path, content] : cases) {
        auto read = read_file(path, 5);
        ASSERT_TRUE(read) << path_to_utf8(path) << ": " << read.error().reason;
        EXPECT_EQ(*read, content);
    }
    // "12345" has 5 bytes: a limit of 5 still reads it, 4 refuses it.
    auto large = read_file(m_folder / "small", 4);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(large.error().reason, "文件超过 4 字节");
    EXPECT_EQ(read_file(m_folder / "missing", 5).error().kind, ReadError::Kind::Missing);
    EXPECT_EQ(read_file(m_folder / "gone" / "missing", 5).error().kind, ReadError::Kind::Missing);
}

TEST_F(AtomicWrite, WritesFilesWithNamesBeyondAscii) {
    auto target = m_folder / path_from_utf8("会话 é") / path_from_utf8("字幕.srt");
    ASSERT_TRUE(write_file_atomically(target, "1"));
    ASSERT_TRUE(write_file_atomically(target, "2", "字幕.tmp"));
    EXPECT_EQ(read_file(target, 1), "2");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST(DescribeSize, NamesTheLargestWholeUnit) {
    // A unit is used only if it divides the size evenly: 1536 is one and a half KiB and so stays
    // in bytes.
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
