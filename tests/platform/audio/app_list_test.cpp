// Which applications the user is offered to listen to: those with a visible window on the
// X display, else those playing sound. Runs against the private X display and PulseAudio
// server of scripts/test-env.

#include "pulse_support.hpp"
#include "support/scoped_env.hpp"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace parlox {
namespace {

using namespace parlox::test;

// The stand-in application with `count` windows; see ready().
Child window_app(bool shown, int count) {
    static int made = 0;
    auto ready = std::filesystem::temp_directory_path() /
                 ("parlox-window-app-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    return Child({WINDOW_APP, shown ? "shown" : "hidden", std::to_string(count), ready.string()},
                 ready);
}

// Whether the stand-in's windows exist on the X server.
bool ready(const Child& app) {
    return eventually([&] { return std::filesystem::exists(app.file()); });
}

// The ids of the stand-in's windows, once ready.
std::vector<std::uint32_t> windows_of(const Child& app) {
    std::vector<std::uint32_t> ids;
    std::ifstream file(app.file());
    for (std::uint32_t id = 0; file >> id;)
        ids.push_back(id);
    return ids;
}

bool listed(const std::vector<App>& apps, const std::string& id) {
    return std::ranges::count(apps, id, &App::id) == 1;
}

class AppList : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::getenv("PARLOX_TEST_DISPLAY");
        if (!m_display || !*m_display || !std::getenv("PARLOX_TEST_PULSE"))
            GTEST_SKIP() << "needs the private X display and PulseAudio server: run through "
                            "scripts/test-env";
    }

    const char* m_display = nullptr;
    std::unique_ptr<AudioSystem> m_system = make_audio_system();
};

TEST_F(AppList, OffersEachProcessWithAVisibleWindowOnce) {
    ScopedEnv display("DISPLAY", m_display);
    auto shown = window_app(true, 2);
    auto hidden = window_app(false, 1);
    ASSERT_TRUE(ready(shown) && ready(hidden));
    auto playing = player(440, "parlox_speakers");
    // This program's own window is never offered.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(xcb_connect(nullptr, nullptr),
                                                                     &xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(own.get()));
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(own.get())).data;
    auto window = xcb_generate_id(own.get());
    xcb_create_window(own.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(own.get(), window);
    xcb_flush(own.get());

    auto apps = m_system->list_apps();
    ASSERT_TRUE(apps) << apps.error();
    EXPECT_TRUE(listed(*apps, shown.app_id()));
    EXPECT_FALSE(listed(*apps, hidden.app_id())) << "only hidden windows";
    EXPECT_FALSE(listed(*apps, playing.app_id())) << "sound without a window";
    for (const auto& app : *apps)
        EXPECT_NE(app.id.substr(0, app.id.find('-')), std::to_string(::getpid()));
    auto entry = std::ranges::find(*apps, shown.app_id(), &App::id);
    ASSERT_NE(entry, apps->end());
    EXPECT_EQ(entry->name, "window_app");

    // Under a window manager its list of managed windows counts, minimised (unmapped)
    // windows included; the test stands in for the manager.
    auto managed = windows_of(hidden);
    ASSERT_EQ(managed.size(), 1u);
    auto cookie = xcb_intern_atom(own.get(), 0, 16, "_NET_CLIENT_LIST");
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> client_list(
        xcb_intern_atom_reply(own.get(), cookie, nullptr), &std::free);
    ASSERT_TRUE(client_list);
    xcb_change_property(own.get(), XCB_PROP_MODE_REPLACE, screen->root, client_list->atom,
                        XCB_ATOM_WINDOW, 32, 1, managed.data());
    xcb_flush(own.get());
    apps = m_system->list_apps();
    xcb_delete_property(own.get(), screen->root, client_list->atom);
    xcb_flush(own.get());
    ASSERT_TRUE(apps) << apps.error();
    EXPECT_TRUE(listed(*apps, hidden.app_id()));
    EXPECT_FALSE(listed(*apps, shown.app_id())) << "not managed by the window manager";
}

// Where X cannot tell which windows there are, the applications playing sound are offered.
TEST_F(AppList, WithoutAnXDisplayOffersTheApplicationsPlayingSound) {
    struct Case {
        const char* what;
        const char* display;
        const char* wayland;
    };
    const std::string unused_display = ":4242";
    const Case cases[] = {
        {"no display", nullptr, nullptr},
        {"a display nobody serves", unused_display.c_str(), nullptr},
        {"a Wayland session", m_display, "wayland-0"},
    };
    auto playing = player(440, "parlox_speakers");
    ScopedEnv x_display("DISPLAY", m_display);
    auto shown = window_app(true, 1);
    ASSERT_TRUE(ready(shown));
    for (const auto& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        std::vector<App> apps;
        EXPECT_TRUE(eventually([&] {
            apps = m_system->list_apps().value_or(std::vector<App>{});
            return listed(apps, playing.app_id());
        })) << c.what;
        EXPECT_FALSE(listed(apps, shown.app_id())) << c.what;
    }
}

} // namespace
} // namespace parlox
