// The default browser through GIO, with a stand-in browser registered as the desktop's
// handler of https addresses in folders of the test's own.

#include "system_browser.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace parlox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "parlox-browser-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "data/applications");
        fs::create_directories(m_dir / "config");
        // The stand-in writes how many arguments it got, then each on a line of its own.
        auto browser = m_dir / "browser.sh";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << opened()
                               << ".partial\" && mv \"" << opened() << ".partial\" \"" << opened()
                               << "\"\n";
        fs::permissions(browser, fs::perms::owner_all);
        std::ofstream(m_dir / "data/applications/stand-in-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(m_dir / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n";
        // Before GIO reads the desktop's choices for the first time in this process.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path opened() const { return m_dir / "opened"; }

    std::string what_was_opened() {
        for (int i = 0; i < 200 && !fs::exists(opened()); ++i)
            std::this_thread::sleep_for(50ms);
        std::ifstream file(opened());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path m_dir;
    SystemBrowser m_browser;
};

TEST_F(SystemBrowserTest, TheAddressReachesTheBrowserAsOneArgumentUntouched) {
    auto marker = m_dir / "ran";
    std::string url = "https://accounts.example/login?a=1&b=$(touch${IFS}" + marker.string() +
                      ")&c='q';d=`true`#x";
    ASSERT_TRUE(test::run_task(m_browser.open(url)));
    EXPECT_EQ(what_was_opened(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SystemBrowserTest, AnAddressNothingCanOpenIsAnError) {
    auto opened = test::run_task(m_browser.open("no-such-scheme-parlox://x"));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("无法打开默认浏览器")) << opened.error();
}

} // namespace
} // namespace parlox
