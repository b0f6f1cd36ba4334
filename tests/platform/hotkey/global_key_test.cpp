// The X11 global key against a display of the test's own: XTest types on it, another client
// holds the key, and the lock keys are switched on.

#include "parlox/hotkey/global_key.hpp"

#include "support/private_display.hpp"
#include "support/scoped_env.hpp"
#include "support/x_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace parlox::hotkey {
namespace {

using namespace std::chrono_literals;
using namespace parlox::test;

// What the handler was told, in order.
class Heard {
public:
    GlobalKey::Handler handler() {
        return [this](bool pressed) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(pressed);
        };
    }
    // The events once `count` arrived, or after a while what there is.
    std::vector<bool> events(std::size_t count) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (m_events.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<bool> m_events;
};

class X11GlobalKey : public testing::Test {
protected:
    void SetUp() override {
        if (!x_tests_enabled())
            GTEST_SKIP() << "needs Xvfb: run through scripts/test-env";
        ASSERT_TRUE(m_display.ready());
        m_env.emplace("DISPLAY", m_display.name().c_str());
        m_client.emplace(m_display.name());
        ASSERT_TRUE(m_client->connected());
    }

    PrivateDisplay m_display;
    std::optional<ScopedEnv> m_env;
    std::optional<XClient> m_client;
    ScopedEnv m_no_wayland{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(X11GlobalKey, PassesOnlyChangesOfState) {
    auto key = make_global_key();
    Heard heard;
    ASSERT_TRUE(key->register_key(heard.handler()));
    m_client->key(keysym_f4, true);
    // Held past the server's auto-repeat delay: repeats are neither presses nor releases.
    std::this_thread::sleep_for(900ms);
    m_client->key(keysym_f4, false);
    EXPECT_EQ(heard.events(2), (std::vector<bool>{true, false}));
}

TEST_F(X11GlobalKey, WorksWithLockKeysOn) {
    auto key = make_global_key();
    Heard heard;
    ASSERT_TRUE(key->register_key(heard.handler()));
    m_client->tap(keysym_num_lock);
    m_client->tap(keysym_f4);
    m_client->tap(keysym_caps_lock);
    m_client->tap(keysym_f4);
    m_client->tap(keysym_num_lock);
    m_client->tap(keysym_f4);
    EXPECT_EQ(heard.events(6), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(X11GlobalKey, KeyHeldByAnotherProgramIsNotRegistered) {
    XClient other(m_display.name());
    ASSERT_TRUE(other.grab(keysym_f4));
    auto key = make_global_key();
    Heard heard;
    EXPECT_FALSE(key->register_key(heard.handler()));

    // Once the other program lets go, the key can be had.
    xcb_ungrab_key(other.connection(), other.keycode(keysym_f4), other.root(), XCB_MOD_MASK_ANY);
    other.sync();
    EXPECT_TRUE(key->register_key(heard.handler()));
}

TEST_F(X11GlobalKey, UnregisteringGivesTheKeyBack) {
    auto key = make_global_key();
    Heard heard;
    ASSERT_TRUE(key->register_key(heard.handler()));
    EXPECT_TRUE(m_client->grabbed_elsewhere(keysym_f4));
    ASSERT_TRUE(key->unregister_key());
    EXPECT_FALSE(m_client->grabbed_elsewhere(keysym_f4));
    m_client->tap(keysym_f4);

    // Registered again, presses arrive again.
    ASSERT_TRUE(key->register_key(heard.handler()));
    m_client->tap(keysym_f4);
    EXPECT_EQ(heard.events(2), (std::vector<bool>{true, false}));
}

TEST_F(X11GlobalKey, NoDisplayOrWaylandMeansNotRegistered) {
    {
        ScopedEnv no_display("DISPLAY", nullptr);
        EXPECT_FALSE(make_global_key()->register_key([](bool) {}));
    }
    {
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_FALSE(make_global_key()->register_key([](bool) {}));
    }
    {
        ScopedEnv nowhere("DISPLAY", ":999");
        EXPECT_FALSE(make_global_key()->register_key([](bool) {}));
    }
}

} // namespace
} // namespace parlox::hotkey
