/*
 * Checks which config file is picked, on any system. Candidate paths are listed in a fixed order,
 * the first that exists as a regular file wins, and the app folder's path is the answer when none
 * does. Tests steer this through the fixture's variables and folders, and reset a folder to take
 * its candidate out.
 */
#include "paths_fixture.hpp"

#include "parlox/util/path.hpp"

namespace parlox {
namespace {

TEST_F(Paths, WithoutARoamingFolderTheWorkingFolderServes) {
    EXPECT_EQ(roaming_data_dir(m_env), std::nullopt);
    EXPECT_EQ(default_app_dir(m_env), m_root / "work" / "com.ubk.zmv");
    m_env.working_dir.reset();
    EXPECT_EQ(default_app_dir(m_env), fs::path("./com.ubk.zmv"));
}

TEST_F(Paths, CandidatesInOrder) {
    // The marker makes "tree" a source root, three folders above the executable's, which adds
    // tree/config.json to the list.
    touch(m_root / "tree" / source_tree_marker);
    // The spaces and the newline must be trimmed. The path need not exist, since listing
    // candidates does not check for files.
    m_variables["ZMV_CONFIG"] = "  /etc/parlox/chosen.json \n";
    auto app_dir = m_root / "app";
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
    // Counting up from a9, a8 is folder 1, a7 is 2, a1 is 8 and the temporary root is 9.
    m_env.executable_dir = make_dir(exe);
    fs::path level8 = m_root / "a1";
    fs::path level9 = m_root;
    fs::path level2 = m_root / "a1/a2/a3/a4/a5/a6/a7";
    for (const auto& root : {level2, level8, level9})
        touch(root / source_tree_marker);
    touch(m_root / "a1/a2/a3/a4/a5/a6/a7/a8/a9/x" / source_tree_marker); // below: not searched
    m_env.working_dir.reset();

    auto found = candidates(m_root / "app", m_env);
    // The root at folder 9 has a marker but is missing here, as the search ends after eight
    // folders.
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
    m_variables["ZMV_CONFIG"] = path_to_utf8(m_root / "missing.json");
    EXPECT_EQ(candidates(app_dir, m_env).front(), m_root / "missing.json");
    // No candidate exists yet, so the answer is the app folder's path, not the missing file that
    // heads the list.
    EXPECT_EQ(resolve(app_dir, m_env), app_dir / "config.json");

    auto in_app_dir = touch(app_dir / "config.json");
    EXPECT_EQ(resolve(app_dir, m_env), in_app_dir);

    // The steps from here on add files of rising priority without removing earlier ones, so each
    // new answer proves the order and not mere existence.
    fs::create_directories(m_root / "work/config.json"); // a folder is not a file
    EXPECT_EQ(resolve(app_dir, m_env), in_app_dir);

    auto beside_exe = touch(m_root / "tree/build/debug/bin/config.json");
    EXPECT_EQ(resolve(app_dir, m_env), beside_exe);

    auto chosen = touch(m_root / "missing.json");
    EXPECT_EQ(resolve(app_dir, m_env), chosen);
    EXPECT_EQ(pick({}), std::nullopt);
}

TEST_F(Paths, DesktopConfigPathPrefersItsOwnFolderThenTheDefaultOne) {
    // Puts the default app folder at roaming/com.ubk.zmv inside the temporary tree, through
    // whichever variable this system uses.
    m_variables[roaming_variable] = path_to_utf8(m_root / "roaming");
    m_env.working_dir.reset();
    m_env.executable_dir.reset();
    auto desktop_dir = m_root / "roaming/com.parlox.app";

    // Neither file exists, so the desktop's own path is returned, though nothing is there yet.
    EXPECT_EQ(config_path(desktop_dir, m_env), desktop_dir / "config.json");

    auto shared = touch(m_root / "roaming/com.ubk.zmv/config.json");
    EXPECT_EQ(config_path(desktop_dir, m_env), shared);

    auto own = touch(desktop_dir / "config.json");
    EXPECT_EQ(config_path(desktop_dir, m_env), own);
}

TEST(PathEnvironment, CurrentReadsTheProcess) {
    auto env = PathEnvironment::current();
    ASSERT_TRUE(env.executable_dir.has_value());
    // Ties the test to the name of its own program, with or without the Windows suffix.
    EXPECT_TRUE(fs::exists(*env.executable_dir / "test_config") ||
                fs::exists(*env.executable_dir / "test_config.exe"));
    EXPECT_EQ(env.working_dir, fs::current_path());
    EXPECT_EQ(env.variable("PARLOX_SURELY_UNSET_VARIABLE"), std::nullopt);
}

} // namespace
} // namespace parlox
