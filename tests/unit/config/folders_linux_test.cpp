/*
 * Checks how the app folder and the local data folder follow from environment variables on this
 * system: an absolute XDG value wins, otherwise a folder under HOME serves. The fixture looks a
 * variable up at call time, so each change to m_variables alters the next answer.
 */
#include "paths_fixture.hpp"

namespace parlox {

// The fixture header declares this extern, which gives the const external linkage so the shared
// tests can link to it.
const char* const roaming_variable = "XDG_CONFIG_HOME";

namespace {

TEST_F(Paths, DefaultAppDirFollowsTheRoamingFolder) {
    m_variables["HOME"] = "/home/ann";
    EXPECT_EQ(default_app_dir(m_env), fs::path("/home/ann/.config/com.ubk.zmv"));

    m_variables["XDG_CONFIG_HOME"] = "/cfg";
    EXPECT_EQ(default_app_dir(m_env), fs::path("/cfg/com.ubk.zmv"));

    // Blank, relative or undecodable values do not count.
    for (const char* ignored : {"  ", "relative/cfg", "/cfg\xff"}) {
        m_variables["XDG_CONFIG_HOME"] = ignored;
        EXPECT_EQ(default_app_dir(m_env), fs::path("/home/ann/.config/com.ubk.zmv")) << ignored;
    }
}

TEST_F(Paths, LocalDataFolder) {
    EXPECT_EQ(local_data_dir(m_env), std::nullopt);
    m_variables["HOME"] = "/home/ann";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/home/ann/.local/share"));
    m_variables["XDG_DATA_HOME"] = "relative/data";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/home/ann/.local/share"));
    m_variables["XDG_DATA_HOME"] = "/data";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/data"));
}

} // namespace
} // namespace parlox
