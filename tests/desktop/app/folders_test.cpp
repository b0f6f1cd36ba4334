// The application's folders and the removal of the retired settings file.

#include "parlox/app/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

namespace parlox::app {
namespace {

namespace fs = std::filesystem;

// Builds an environment from a map, so no test depends on the variables of the process. The lambda
// keeps its own copy of the map, and a name not in it reads as unset, not as empty.
PathEnvironment environment(std::map<std::string, std::string> variables) {
    PathEnvironment env;
    env.variable = [variables](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
    return env;
}

TEST(Folders, FollowTheBaseDirectories) {
    auto home = environment({{"HOME", "/home/ann"}});
    EXPECT_EQ(application_data_dir(home).value(), fs::path("/home/ann/.config/com.parlox.app"));
    EXPECT_EQ(webview_data_dir(home).value(),
              fs::path("/home/ann/.local/share/com.parlox.app/webview"));

    // The XDG variables win over HOME and replace its whole ".config" or ".local/share" part:
    // "/cfg" gives "/cfg/com.parlox.app".
    auto xdg = environment(
        {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(application_data_dir(xdg).value(), fs::path("/cfg/com.parlox.app"));
    EXPECT_EQ(webview_data_dir(xdg).value(), fs::path("/data/com.parlox.app/webview"));

    // With neither HOME nor an XDG variable there is no base to build on, and the result is an
    // error instead of a relative path.
    EXPECT_FALSE(application_data_dir(environment({})));
    EXPECT_FALSE(webview_data_dir(environment({})));
}

class RetiredSettings : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
        // `pattern` holds the real path only after the call.
        std::string pattern = (fs::temp_directory_path() / "parlox-folders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::ostringstream m_errors;
};

TEST_F(RetiredSettings, IsDeletedAndItsAbsenceIsFine) {
    std::ofstream(m_dir / "product.json") << "{}";
    std::ofstream(m_dir / "preferences.json") << "{}";
    remove_retired_settings(m_dir, m_errors);
    EXPECT_FALSE(fs::exists(m_dir / "product.json"));
    EXPECT_TRUE(fs::exists(m_dir / "preferences.json"));

    // The second call finds no file and the third not even a folder. Both must stay silent, as on
    // a first start.
    remove_retired_settings(m_dir, m_errors);
    remove_retired_settings(m_dir / "not-made-yet", m_errors);
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(RetiredSettings, AFailureIsReportedAndNothingElseChanges) {
    // A folder with something in it under the file's name cannot be removed by a plain,
    // non-recursive delete. This makes the removal fail without relying on permissions, and "kept"
    // shows that nothing was deleted recursively.
    fs::create_directories(m_dir / "product.json" / "kept");
    remove_retired_settings(m_dir, m_errors);
    EXPECT_TRUE(m_errors.str().starts_with("Could not remove retired settings file: "));
    EXPECT_TRUE(fs::exists(m_dir / "product.json" / "kept"));
}

} // namespace
} // namespace parlox::app
