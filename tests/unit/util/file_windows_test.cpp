#include "file_fixture.hpp"

#include <cerrno>
#include <system_error>

namespace parlox {
namespace {

TEST_F(AtomicWrite, FailuresNameTheStepOnWindows) {
    put_file(m_folder / "file", "");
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
    EXPECT_EQ(folder.error().reason, std::generic_category().message(EISDIR));
    auto device = read_file("NUL", 5);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, ReadError::Kind::NotAFile);
}

} // namespace
} // namespace parlox
