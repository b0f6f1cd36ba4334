/*
 * Tests how writing, reading, clearing of temporaries and file locks behave on Windows. Each test
 * lays out files and folders in its scratch folder, calls the function and then checks the result
 * and, where it matters, what is left on disk. Failed writes are compared by step, while their
 * reason only has to be non-empty.
 */
#include "file_fixture.hpp"

#include "parlox/util/file_lock.hpp"

#include <cerrno>
#include <system_error>

namespace parlox {
namespace {

TEST_F(AtomicWrite, FailuresNameTheStepOnWindows) {
    put_file(m_folder / "file", "");
    // The write to "busy" goes through "busy.tmp"; a folder in that place makes the step
    // WriteTemporary fail. In the same way "file" blocks the making of a parent folder, and
    // "folder" cannot be replaced by a file.
    fs::create_directories(m_folder / "busy.tmp");
    fs::create_directories(m_folder / "folder" / "inside");
    struct Case {
        fs::path target;
        WriteStep step;
    };
    const Case cases[] = {
        {m_folder / "file" / "x.json", WriteStep::CreateFolder},
        {m_folder / "busy", WriteStep::WriteTemporary},
        {m_folder / "folder", WriteStep::Replace},
    };
    for (const auto& c : cases) {
        auto written = write_file_atomically(c.target, "content");
        ASSERT_FALSE(written) << path_to_utf8(c.target);
        EXPECT_EQ(written.error().step, c.step) << path_to_utf8(c.target);
        EXPECT_FALSE(written.error().reason.empty());
    }
    EXPECT_FALSE(fs::exists(m_folder / "folder.tmp")); // never made for a folder
}

TEST_F(ReadFile, RefusesFoldersAndDevicesOnWindows) {
    fs::create_directory(m_folder / "folder");
    auto folder = read_file(m_folder / "folder", 5);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ReadError::Kind::NotAFile);
    // The reason is the generic text for EISDIR, so a folder is refused in the same words as on
    // POSIX systems.
    EXPECT_EQ(folder.error().reason, std::generic_category().message(EISDIR));
    // NUL is the null device and can be named from any folder; it is refused because it is not a
    // regular file.
    auto device = read_file("NUL", 5);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, ReadError::Kind::NotAFile);
}

// What the access list says is for Windows to enforce; here the write must take place.
TEST_F(AtomicWrite, OwnerOnlyFilesAreWrittenAsOthers) {
    put_file(m_folder / "overlay.json.tmp", "leftover");
    ASSERT_TRUE(
        write_file_atomically(m_folder / "overlay.json", "secret", {}, FileAccess::OwnerOnly));
    EXPECT_EQ(contents_of(m_folder / "overlay.json"), "secret");
    // The second write has to replace a target that is itself already restricted to its owner.
    ASSERT_TRUE(
        write_file_atomically(m_folder / "overlay.json", "again", {}, FileAccess::OwnerOnly));
    EXPECT_EQ(contents_of(m_folder / "overlay.json"), "again");
    EXPECT_EQ(names(), std::set<std::string>{"overlay.json"});
}

// Start-up clears what killed writers left, never a file that is still open.
TEST_F(AtomicWrite, AnAbandonedTemporaryIsRemovedUnlessItIsOpen) {
    put_file(m_folder / "left.tmp", "a killed writer's");
    put_file(m_folder / "held.tmp", "a live writer's");
    // Must stay open until the loop is over, as the open handle is what marks the file as in use.
    // Append mode leaves its content alone.
    std::ofstream held(m_folder / "held.tmp", std::ios::app);
    fs::create_directory(m_folder / "folder.tmp");
    for (auto name : {"left.tmp", "held.tmp", "missing.tmp"}) {
        auto removed = remove_abandoned_temporary(m_folder / name);
        // A file in use and a missing one both count as success, so the result does not tell
        // whether something was removed; the names checked below do.
        EXPECT_TRUE(removed) << name << ": " << removed.error();
    }
    // A folder in a temporary's place is reported as a failure and stays where it is.
    EXPECT_FALSE(remove_abandoned_temporary(m_folder / "folder.tmp"));
    EXPECT_EQ(names(), (std::set<std::string>{"folder.tmp", "held.tmp"}));
}

// Links are left to the Linux tests: the C++ library of mingw-w64 cannot make one.
TEST_F(ReadFile, APickedFileIsReadOnlyIfItIsOne) {
    put_file(m_folder / "real.wav", "RIFF");
    fs::create_directory(m_folder / "folder.wav");
    EXPECT_EQ(read_picked_file(m_folder / "real.wav", 4).value_or(""), "RIFF");
    EXPECT_EQ(read_picked_file(m_folder / "folder.wav", 4).error().kind, ReadError::Kind::NotAFile);
    EXPECT_EQ(read_picked_file(m_folder / "real.wav", 3).error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(read_picked_file(m_folder / "missing.wav", 4).error().kind, ReadError::Kind::Missing);
}

TEST_F(AtomicWrite, AFileLockIsHeldByOneOpenAtATime) {
    auto path = m_folder / "voice-clone.lock";
    {
        // The lock lasts as long as `first`, so the inner block ends it. The second attempt fails
        // although it comes from the same process: the lock belongs to one open, not to the
        // process.
        auto first = FileLock::try_take(path);
        ASSERT_TRUE(first) << first.error().reason;
        auto second = FileLock::try_take(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, LockError::Kind::Busy);
    }
    EXPECT_TRUE(FileLock::try_take(path));
    // The lock file outlives the lock, so its mere presence does not mean that someone holds it.
    EXPECT_TRUE(fs::is_regular_file(path));
    fs::create_directory(m_folder / "folder.lock");
    auto folder = FileLock::try_take(m_folder / "folder.lock");
    ASSERT_FALSE(folder);
    // A path that cannot be opened is kept apart from Busy, so a caller can tell a hopeless
    // attempt from one worth repeating.
    EXPECT_EQ(folder.error().kind, LockError::Kind::CannotOpen);
}

} // namespace
} // namespace parlox
