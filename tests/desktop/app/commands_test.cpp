// The page's command table over a scripted studio, key and window host: the studio_command
// envelope, the key's state in snapshots, error clearing and the captions window.

#include "parlox/app/commands.hpp"

#include "support/scripted_global_key.hpp"

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <thread>

namespace parlox::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Answers "language_options" with a list, refuses "ptt_down" while `refuse_press` is set,
// refuses what it does not know like the studio, and snapshots everything else.
class ScriptedStudio {
public:
    studio::StudioActions actions() {
        return [this](json command) -> Task<Result<json>> {
            std::string action;
            if (command.contains("action") && command["action"].is_string())
                action = command["action"];
            {
                std::lock_guard lock(mutex);
                seen.push_back(action);
                if (action == "ptt_down" && refuse_press)
                    co_return fail("请选择可用的实体麦克风。");
            }
            if (action == "language_options")
                co_return json::array({{{"code", "en"}}});
            if (action.empty() || action == "prepare")
                co_return fail("当前状态不支持此操作。");
            co_return json{
                {"accepted", true}, {"notice", ""}, {"preferences", {{"talkMode", "hold"}}}};
        };
    }

    std::mutex mutex;
    std::vector<std::string> seen;
    bool refuse_press = false;
};

class ScriptedWindows final : public WindowHost {
public:
    Task<Status> open_captions() override {
        ++opened;
        if (refusal)
            co_return fail(*refusal);
        co_return Status{};
    }
    int opened = 0;
    std::optional<std::string> refusal;
};

class Commands : public testing::Test {
protected:
    void SetUp() override {
        auto key = std::make_unique<test::ScriptedGlobalKey>();
        m_key = key->script;
        m_ptt =
            studio::PushToTalk::install(m_runtime.executor(), m_studio.actions(), std::move(key));
        register_commands(m_router, {m_studio.actions(), m_ptt.get(), &m_windows});
    }

    commands::Answer call(std::string name, json args) {
        return block_on(m_runtime, m_router.dispatch(std::move(name), std::move(args)));
    }
    commands::Answer studio(std::string_view action) {
        return call("studio_command", {{"command", {{"action", action}}}});
    }

    Runtime m_runtime{2};
    ScriptedStudio m_studio;
    ScriptedWindows m_windows;
    std::shared_ptr<test::ScriptedGlobalKey::Script> m_key;
    std::unique_ptr<studio::PushToTalk> m_ptt;
    commands::CommandRouter m_router;
};

TEST_F(Commands, StudioCommandEnvelope) {
    for (const json& args :
         {json::object(), json{{"command", "snapshot"}}, json{{"command", json::array()}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call("studio_command", args).error(), "命令参数无效。");
    }
    // A command object without an action is the studio's to refuse.
    EXPECT_EQ(call("studio_command", {{"command", json::object()}}).error(),
              "当前状态不支持此操作。");
    EXPECT_EQ(call("studio_command", {{"command", {{"action", 7}}}}).error(),
              "当前状态不支持此操作。");
    EXPECT_EQ(call("stop_everything", json::object()).error(), "未知命令：stop_everything");
}

TEST_F(Commands, SnapshotsCarryTheKeyListsDoNot) {
    auto snapshot = studio("snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["pttHotkey"], true);
    EXPECT_TRUE(m_key->registered());

    auto languages = studio("language_options");
    ASSERT_TRUE(languages);
    EXPECT_EQ(*languages, json::array({{{"code", "en"}}}));
}

TEST_F(Commands, PagePressesGoThroughPushToTalk) {
    studio("snapshot");
    m_key->press();
    // The key owns the press now: the page's press and release only ask for snapshots.
    for (int i = 0; i < 400 && m_studio.seen.size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(studio("ptt_down"));
    EXPECT_TRUE(studio("ptt_up"));
    std::lock_guard lock(m_studio.mutex);
    EXPECT_EQ(m_studio.seen,
              (std::vector<std::string>{"snapshot", "ptt_down", "snapshot", "snapshot"}));
}

TEST_F(Commands, KeyErrorIsClearedByDismissAndByAPagePress) {
    studio("snapshot");
    auto fail_a_key_press = [&] {
        m_studio.refuse_press = true;
        m_key->press();
        m_key->release();
        json notice;
        for (int i = 0; i < 400 && notice != "请选择可用的实体麦克风。"; ++i) {
            std::this_thread::sleep_for(5ms);
            notice = (*studio("snapshot"))["notice"];
        }
        m_studio.refuse_press = false;
        return notice;
    };

    ASSERT_EQ(fail_a_key_press(), "请选择可用的实体麦克风。");
    EXPECT_EQ((*studio("dismiss"))["notice"], "");

    ASSERT_EQ(fail_a_key_press(), "请选择可用的实体麦克风。");
    EXPECT_EQ((*studio("ptt_down"))["notice"], "");
}

TEST_F(Commands, OpenCaptions) {
    EXPECT_EQ(call("open_captions", json::object()).value(), json(nullptr));
    m_windows.refusal = "没有图形界面，无法打开悬浮字幕。";
    EXPECT_EQ(call("open_captions", json::object()).error(), "没有图形界面，无法打开悬浮字幕。");
    EXPECT_EQ(m_windows.opened, 2);
}

} // namespace
} // namespace parlox::app
