/*
 * Checks which folders and config.json locations are derived from a PathEnvironment, and which
 * location wins. The fixture builds a real folder tree but answers variable lookups from a map, so
 * the results do not depend on the user's own settings. Tests change the map, the environment's
 * folders or the files on disk step by step and ask again after each change.
 */
#include "parlox/config/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// A temporary folder tree and an environment that only knows what a test tells it.
class Paths : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "parlox-paths-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // The lookup reads m_variables at call time through this, so a test can change a variable
        // after SetUp and see the effect at once.
        m_env.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto found = m_variables.find(std::string(name));
            if (found == m_variables.end())
                return std::nullopt;
            return found->second;
        };
        m_env.working_dir = make_dir("work");
        m_env.executable_dir = make_dir("tree/build/debug/bin");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path make_dir(const fs::path& relative) {
        fs::create_directories(m_root / relative);
        return m_root / relative;
    }
    // Creates missing parent folders first, since opening the stream would not. The temporary
    // stream closes at the end of its statement, so the file is there when the path is returned.
    fs::path touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "{}";
        return path;
    }

    fs::path m_root;
    std::map<std::string, std::string> m_variables;
    PathEnvironment m_env;
};

TEST_F(Paths, DefaultAppDirFollowsTheRoamingFolder) {
    m_variables["HOME"] = "/home/ann";
    EXPECT_EQ(default_app_dir(m_env), fs::path("/home/ann/.config/com.ubk.zmv"));

    m_variables["XDG_CONFIG_HOME"] = "/cfg";
    EXPECT_EQ(default_app_dir(m_env), fs::path("/cfg/com.ubk.zmv"));

    // Blank, relative or undecodable values do not count.
    for (const char* ignored : {"  ", "relative/cfg", "/cfg\xff"}) {
        // An unusable XDG_CONFIG_HOME is passed over as if unset, and the folder under HOME serves
        // again.
        m_variables["XDG_CONFIG_HOME"] = ignored;
        EXPECT_EQ(default_app_dir(m_env), fs::path("/home/ann/.config/com.ubk.zmv")) << ignored;
    }
}

TEST_F(Paths, LocalDataFolder) {
    // With neither HOME nor XDG_DATA_HOME there is no such folder, and no substitute is offered.
    EXPECT_EQ(local_data_dir(m_env), std::nullopt);
    m_variables["HOME"] = "/home/ann";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/home/ann/.local/share"));
    m_variables["XDG_DATA_HOME"] = "relative/data";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/home/ann/.local/share"));
    m_variables["XDG_DATA_HOME"] = "/data";
    EXPECT_EQ(local_data_dir(m_env), fs::path("/data"));
}

TEST_F(Paths, WithoutARoamingFolderTheWorkingFolderServes) {
    EXPECT_EQ(roaming_data_dir(m_env), std::nullopt);
    EXPECT_EQ(default_app_dir(m_env), m_root / "work" / "com.ubk.zmv");
    // Without a working folder either, a relative path is the last resort, so default_app_dir
    // still has an answer.
    m_env.working_dir.reset();
    EXPECT_EQ(default_app_dir(m_env), fs::path("./com.ubk.zmv"));
}

TEST_F(Paths, CandidatesInOrder) {
    // The executable sits in tree/build/debug/bin, so the marker is found three folders up and
    // adds tree/config.json to the list.
    touch(m_root / "tree" / source_tree_marker);
    m_variables["ZMV_CONFIG"] = "  /etc/parlox/chosen.json \n";
    auto app_dir = m_root / "app";
    // None of these files exists: candidates lists places to look and leaves the check for
    // existence to resolve. The ZMV_CONFIG value is trimmed and comes first.
    EXPECT_EQ(candidates(app_dir, m_env), (std::vector<fs::path>{
                                              "/etc/parlox/chosen.json",
                                              m_root / "work/config.json",
                                              m_root / "tree/build/debug/bin/config.json",
                                              m_root / "tree/config.json",
                                              app_dir / "config.json",
                                          }));
}

TEST_F(Paths, SourceTreesAreFoundNearestFirstWithinEightFolders) {
    // Folders 1..9 above the executable; markers at 2, 8 and 9.
    fs::path exe = "a1/a2/a3/a4/a5/a6/a7/a8/a9";
    m_env.executable_dir = make_dir(exe);
    fs::path level8 = m_root / "a1";
    fs::path level9 = m_root;
    // The executable is in a9, so one folder up is a8, two up is a7 and eight up is a1. m_root is
    // the ninth, and its marker must not count.
    fs::path level2 = m_root / "a1/a2/a3/a4/a5/a6/a7";
    for (const auto& root : {level2, level8, level9})
        touch(root / source_tree_marker);
    touch(m_root / "a1/a2/a3/a4/a5/a6/a7/a8/a9/x" / source_tree_marker); // below: not searched
    m_env.working_dir.reset();

    auto found = candidates(m_root / "app", m_env);
    EXPECT_EQ(found, (std::vector<fs::path>{
                         m_root / exe / "config.json",
                         level2 / "config.json",
                         level8 / "config.json",
                         m_root / "app/config.json",
                     }));
}

TEST_F(Paths, BlankZmvConfigIsIgnored) {
    m_variables["ZMV_CONFIG"] = " \t ";
    m_env.working_dir.reset();
    m_env.executable_dir.reset();
    EXPECT_EQ(candidates("/app", m_env), (std::vector<fs::path>{"/app/config.json"}));
}

TEST_F(Paths, ResolveTakesTheFirstExistingRegularFile) {
    auto app_dir = m_root / "app";
    m_variables["ZMV_CONFIG"] = (m_root / "missing.json").string();
    EXPECT_EQ(candidates(app_dir, m_env).front(), m_root / "missing.json");
    // Nothing exists yet, so even a ZMV_CONFIG that names a missing file gives way to the app
    // folder's path. The steps below add files at ever earlier places in the list, and each new
    // one must win.
    EXPECT_EQ(resolve(app_dir, m_env), app_dir / "config.json");

    auto in_app_dir = touch(app_dir / "config.json");
    EXPECT_EQ(resolve(app_dir, m_env), in_app_dir);

    fs::create_directories(m_root / "work/config.json"); // a folder is not a file
    EXPECT_EQ(resolve(app_dir, m_env), in_app_dir);

    auto beside_exe = touch(m_root / "tree/build/debug/bin/config.json");
    EXPECT_EQ(resolve(app_dir, m_env), beside_exe);

    auto chosen = touch(m_root / "missing.json");
    EXPECT_EQ(resolve(app_dir, m_env), chosen);
    EXPECT_EQ(pick({}), std::nullopt);
}

// The desktop folder's own file wins, then the one in the default app folder. With neither present
// the answer is the desktop folder's path, although no file is there.
TEST_F(Paths, DesktopConfigPathPrefersItsOwnFolderThenTheDefaultOne) {
    m_variables["XDG_CONFIG_HOME"] = (m_root / "roaming").string();
    m_env.working_dir.reset();
    m_env.executable_dir.reset();
    auto desktop_dir = m_root / "roaming/com.parlox.app";

    EXPECT_EQ(config_path(desktop_dir, m_env), desktop_dir / "config.json");

    auto shared = touch(m_root / "roaming/com.ubk.zmv/config.json");
    EXPECT_EQ(config_path(desktop_dir, m_env), shared);

    auto own = touch(desktop_dir / "config.json");
    EXPECT_EQ(config_path(desktop_dir, m_env), own);
}

TEST(PathEnvironment, CurrentReadsTheProcess) {
    auto env = PathEnvironment::current();
    ASSERT_TRUE(env.executable_dir.has_value());
    // This ties the test to its executable being named test_config; renaming the target breaks it.
    EXPECT_TRUE(fs::exists(*env.executable_dir / "test_config"));
    EXPECT_EQ(env.working_dir, fs::current_path());
    EXPECT_EQ(env.variable("PARLOX_SURELY_UNSET_VARIABLE"), std::nullopt);
}

} // namespace
} // namespace parlox
