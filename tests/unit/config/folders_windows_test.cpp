#include "paths_fixture.hpp"

#include "parlox/util/path.hpp"
#include "support/scoped_env.hpp"

namespace parlox {

const char* const roaming_variable = "APPDATA";

namespace {

TEST_F(Paths, FoldersComeFromAppDataAndLocalAppData) {
    EXPECT_EQ(roaming_data_dir(m_env), std::nullopt);
    EXPECT_EQ(local_data_dir(m_env), std::nullopt);
    // Windows has HOME only where a POSIX shell set it; it never counts.
    m_variables["HOME"] = "C:\\Users\\ann";
    EXPECT_EQ(roaming_data_dir(m_env), std::nullopt);

    m_variables["APPDATA"] = "C:\\Users\\ann\\AppData\\Roaming";
    m_variables["LOCALAPPDATA"] = "C:\\Users\\ann\\AppData\\Local";
    EXPECT_EQ(default_app_dir(m_env), fs::path("C:\\Users\\ann\\AppData\\Roaming\\com.ubk.zmv"));
    EXPECT_EQ(local_data_dir(m_env), fs::path("C:\\Users\\ann\\AppData\\Local"));

    // UTF-8 text names a user folder whatever the ANSI code page is.
    m_variables["APPDATA"] = "C:\\Users\\张伟\\AppData\\Roaming";
    EXPECT_EQ(path_to_utf8(*roaming_data_dir(m_env)), "C:\\Users\\张伟\\AppData\\Roaming");

    // Blank, relative (a drive-relative path too) or undecodable values do not count.
    for (const char* ignored : {"  ", "AppData\\Roaming", "\\Users\\ann", "C:\\a\xff"}) {
        m_variables["APPDATA"] = ignored;
        EXPECT_EQ(roaming_data_dir(m_env), std::nullopt) << ignored;
    }
}

TEST(ProcessFolders, ReadTheWindowsEnvironmentAndModuleName) {
    test::ScopedEnv set("PARLOX_TEST_FOLDER", "C:\\parlox");
    EXPECT_EQ(environment_variable("PARLOX_TEST_FOLDER"), "C:\\parlox");
    EXPECT_EQ(environment_variable("PARLOX_SURELY_UNSET_VARIABLE"), std::nullopt);
    auto folder = executable_dir();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::exists(*folder / "test_config.exe")) << path_to_utf8(*folder);
}

} // namespace
} // namespace parlox
