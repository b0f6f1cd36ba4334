// Push-to-talk: who owns a press, the global key's registration following the talk mode,
// and the error of a key press, against a scripted studio and a scripted key.

#include "parlox/studio/push_to_talk.hpp"

#include "support/eventually.hpp"
#include "support/scripted_global_key.hpp"

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlox::studio {
namespace {

using nlohmann::json;
using test::ScriptedGlobalKey;
using namespace std::chrono_literals;

// Accepted and NotAccepted both come back as a snapshot and differ in its "accepted" field;
// Refused comes back as an error carrying the refusal text.
enum class Reply { Accepted, NotAccepted, Refused };

// Holds the fields these tests look at. With "hold" it gives {"accepted": true, "notice": "",
// "preferences": {"talkMode": "hold"}}.
json snapshot(std::string_view mode, bool accepted = true) {
    return {{"accepted", accepted}, {"notice", ""}, {"preferences", {{"talkMode", mode}}}};
}

// Records the actions it is asked for and answers each by the reply set for the next call.
class ScriptedStudio {
public:
    // The returned callable keeps `this`, so the studio must outlive the PushToTalk that was given
    // it.
    StudioActions actions() {
        return [this](json command) -> Task<Result<json>> {
            // Recording the action and consuming the reply happen under one lock, so each command
            // uses up exactly one scripted reply.
            auto reply = take(command.value("action", ""));
            if (reply == Reply::Refused)
                co_return fail(m_refusal);
            // The talk mode in this answer is "hold" whatever the conversation says; tests that
            // depend on the mode build their own snapshot through shortcut().
            co_return snapshot("hold", reply == Reply::Accepted);
        };
    }

    // The reply serves one call only, and a second next() before that call replaces the first. The
    // refusal text matters only with Reply::Refused.
    void next(Reply reply, std::string refusal = "当前状态不支持此操作。") {
        std::lock_guard lock(m_mutex);
        m_next = reply;
        m_refusal = std::move(refusal);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Waits until `count` actions were asked for.
    std::vector<std::string> seen(std::size_t count) {
        // Gives up after 400 polls of 5 ms, about two seconds, and returns what has arrived, so a
        // missing action shows up as a failed comparison and not as a hang.
        for (int i = 0; i < 400 && seen().size() < count; ++i)
            std::this_thread::sleep_for(5ms);
        return seen();
    }

private:
    Reply take(std::string action) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(action));
        // Falls back to Accepted once used, so a refusal meant for one press cannot reach the
        // action after it.
        return std::exchange(m_next, Reply::Accepted);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_seen;
    Reply m_next = Reply::Accepted;
    std::string m_refusal;
};

class PushToTalkTest : public testing::Test {
protected:
    void SetUp() override {
        auto key = std::make_unique<ScriptedGlobalKey>();
        // The script is shared with the key and has to be copied out here, because the key itself
        // moves into PushToTalk on the next statement.
        m_key = key->script;
        m_ptt = PushToTalk::install(m_runtime.executor(), m_studio.actions(), std::move(key),
                                    m_conversation);
    }

    void set_mode(TalkMode mode) {
        m_conversation->with([&](Conversation& state) { state.talk_mode = mode; });
    }

    // Sets the reply before the transition starts, since the transition's own studio action is
    // what consumes it.
    Result<json> press(PressSource source, bool pressed, Reply reply = Reply::Accepted) {
        m_studio.next(reply);
        return block_on(m_runtime, m_ptt->transition(source, pressed));
    }
    // What update_shortcut makes of a snapshot once the talk mode is `mode`.
    json shortcut(std::string_view mode) {
        // Every mode other than "hold" counts as continuous here.
        set_mode(mode == "hold" ? TalkMode::Hold : TalkMode::Continuous);
        auto answer = snapshot(mode);
        // The answer is edited in place: tests read the "pttHotkey" and "notice" it holds
        // afterwards.
        m_ptt->update_shortcut(answer);
        return answer;
    }

    // Members are destroyed in reverse order, so m_ptt goes first, while the studio its actions
    // point into and the runtime they run on still exist. Keep m_ptt below them.
    Runtime m_runtime{2};
    ScriptedStudio m_studio;
    std::shared_ptr<SharedConversation> m_conversation = std::make_shared<SharedConversation>();
    std::shared_ptr<ScriptedGlobalKey::Script> m_key;
    std::unique_ptr<PushToTalk> m_ptt;
};

// One transition and the single studio action it must lead to. "snapshot" is the action of a
// transition that neither starts nor ends a press.
struct Step {
    PressSource source;
    bool pressed;
    Reply reply;
    std::string action; // what the studio is asked for
};

constexpr auto Page = PressSource::Page;
constexpr auto Key = PressSource::Key;
constexpr bool Down = true;
constexpr bool Up = false;
constexpr auto Ok = Reply::Accepted;

struct OwnerCase {
    std::string name;
    std::vector<Step> steps;
};

// Only the source that started a press can end it. With the key holding, a page release asks for
// "snapshot" and the later key release for "ptt_up". Ownership begins when the studio accepts
// "ptt_down", and it ends with the owner's release even if the studio refuses "ptt_up".
TEST_F(PushToTalkTest, PressOwnerTable) {
    const std::vector<OwnerCase> cases = {
        {"page press and release", {{Page, Down, Ok, "ptt_down"}, {Page, Up, Ok, "ptt_up"}}},
        {"release with nobody pressing", {{Page, Up, Ok, "snapshot"}, {Key, Up, Ok, "snapshot"}}},
        {"a second press of the owner",
         {{Page, Down, Ok, "ptt_down"}, {Page, Down, Ok, "snapshot"}, {Page, Up, Ok, "ptt_up"}}},
        {"the page cannot end the key's press",
         {{Key, Down, Ok, "ptt_down"},
          {Page, Down, Ok, "snapshot"},
          {Page, Up, Ok, "snapshot"},
          {Key, Up, Ok, "ptt_up"}}},
        {"the key cannot end the page's press",
         {{Page, Down, Ok, "ptt_down"},
          {Key, Down, Ok, "snapshot"},
          {Key, Up, Ok, "snapshot"},
          {Page, Up, Ok, "ptt_up"}}},
        {"a refused press owns nothing",
         {{Page, Down, Reply::Refused, "ptt_down"}, {Page, Up, Ok, "snapshot"}}},
        {"a press the studio did not accept owns nothing",
         {{Key, Down, Reply::NotAccepted, "ptt_down"}, {Key, Up, Ok, "snapshot"}}},
        {"a failed release still frees the press",
         {{Page, Down, Ok, "ptt_down"},
          {Page, Up, Reply::Refused, "ptt_up"},
          {Key, Down, Ok, "ptt_down"},
          {Key, Up, Ok, "ptt_up"}}},
    };
    for (const auto& owner_case : cases) {
        SCOPED_TRACE(owner_case.name);
        // Each case gets its own studio and PushToTalk, so neither a press left open nor recorded
        // actions carry over into the next case.
        ScriptedStudio studio;
        auto ptt = PushToTalk::install(m_runtime.executor(), studio.actions(),
                                       std::make_unique<ScriptedGlobalKey>(),
                                       std::make_shared<SharedConversation>());
        std::vector<std::string> expected;
        for (const auto& step : owner_case.steps) {
            studio.next(step.reply);
            auto answer = block_on(m_runtime, ptt->transition(step.source, step.pressed));
            // NotAccepted still has a value: the studio answered, it just did not take the press.
            // Only Refused turns into an error.
            EXPECT_EQ(answer.has_value(), step.reply != Reply::Refused);
            expected.push_back(step.action);
        }
        // Compares the whole sequence, so an extra action fails the case as well as a wrong one.
        EXPECT_EQ(studio.seen(), expected);
    }
}

TEST_F(PushToTalkTest, KeyIsRegisteredOnlyInHoldMode) {
    EXPECT_FALSE(shortcut("continuous")["pttHotkey"]);
    EXPECT_FALSE(m_key->registered());

    EXPECT_TRUE(shortcut("hold")["pttHotkey"]);
    // A second snapshot in the same mode still reports the key as available but must not register
    // it again, hence the count of 1 below.
    EXPECT_TRUE(shortcut("hold")["pttHotkey"]);
    EXPECT_TRUE(m_key->registered());
    EXPECT_EQ(m_key->registrations, 1);

    EXPECT_FALSE(shortcut("continuous")["pttHotkey"]);
    EXPECT_FALSE(m_key->registered());
    EXPECT_EQ(m_key->unregistrations, 1);
}

// Under `--bridge`, or before the page's first snapshot, nobody asks for snapshots.
TEST_F(PushToTalkTest, KeyFollowsTheTalkModeWithoutSnapshots) {
    set_mode(TalkMode::Hold);
    // No snapshot passes through update_shortcut here, so the change is picked up in the
    // background and has to be polled for.
    EXPECT_TRUE(test::eventually([&] { return m_key->registered(); }));
    set_mode(TalkMode::Continuous);
    EXPECT_TRUE(test::eventually([&] { return !m_key->registered(); }));
    EXPECT_TRUE(m_studio.seen().empty());
}

// Stands outside the fixture because SetUp installs PushToTalk before a test can choose the mode;
// here hold mode is set before install().
TEST(PushToTalkStart, TakesTheKeyAtOnceInHoldMode) {
    Runtime runtime{2};
    auto conversation = std::make_shared<SharedConversation>();
    conversation->with([](Conversation& state) { state.talk_mode = TalkMode::Hold; });
    auto key = std::make_unique<ScriptedGlobalKey>();
    auto script = key->script;
    ScriptedStudio studio;
    auto ptt =
        PushToTalk::install(runtime.executor(), studio.actions(), std::move(key), conversation);
    EXPECT_TRUE(test::eventually([&] { return script->registered(); }));
    ptt.reset();
    // Checked without polling: the key must already be given back when the destructor returns.
    EXPECT_FALSE(script->registered());
}

TEST_F(PushToTalkTest, AnswersWithoutTalkModeAreLeftAlone) {
    // In turn: an array, an object without preferences, a talkMode that is a number, and a plain
    // string. None carries a usable talk mode, so no "pttHotkey" may be added and the key is not
    // touched.
    for (json answer : {json::array({{{"code", "en"}}}), json{{"accepted", true}},
                        json{{"preferences", {{"talkMode", 1}}}}, json("text")}) {
        auto before = answer;
        m_ptt->update_shortcut(answer);
        EXPECT_EQ(answer, before);
    }
    EXPECT_EQ(m_key->registrations, 0);
}

TEST_F(PushToTalkTest, RefusedKeyIsNotRetriedUntilTheModeChanges) {
    m_key->refuse = "F4 已被其他程序占用";
    EXPECT_FALSE(shortcut("hold")["pttHotkey"]);
    EXPECT_FALSE(shortcut("hold")["pttHotkey"]);
    // The count includes refused attempts: two hold snapshots led to one attempt.
    EXPECT_EQ(m_key->registrations, 1);

    m_key->refuse.reset();
    // Passing through continuous mode is what permits a new attempt, which brings the count from 1
    // to 2.
    shortcut("continuous");
    EXPECT_TRUE(shortcut("hold")["pttHotkey"]);
    EXPECT_EQ(m_key->registrations, 2);
}

TEST_F(PushToTalkTest, KeyPressAndReleaseDriveTheStudio) {
    shortcut("hold");
    ASSERT_TRUE(m_key->press());
    ASSERT_TRUE(m_key->release());
    // A key press reaches the studio asynchronously, so the test waits for both actions before
    // comparing their order.
    EXPECT_EQ(m_studio.seen(2), (std::vector<std::string>{"ptt_down", "ptt_up"}));
}

TEST_F(PushToTalkTest, FailedKeyPressIsTheNoticeUntilClearedOrPressedAgain) {
    shortcut("hold");
    m_studio.next(Reply::Refused, "请选择可用的实体麦克风。");
    m_key->press();
    // Shows only that "ptt_down" was asked for. The error is kept some time after that, which is
    // why the notice is polled below.
    m_studio.seen(1);
    json notice;
    for (int i = 0; i < 400 && notice != "请选择可用的实体麦克风。"; ++i) {
        std::this_thread::sleep_for(5ms);
        notice = shortcut("hold")["notice"];
    }
    EXPECT_EQ(notice, "请选择可用的实体麦克风。");
    m_key->release();
    // The refused press left no owner, so this release is a plain "snapshot" and not a "ptt_up".
    EXPECT_EQ(m_studio.seen(2).back(), "snapshot");

    // The next press clears it before it runs.
    m_key->press();
    // The third action is the new "ptt_down", after the refused one and the "snapshot" of its
    // release.
    m_studio.seen(3);
    EXPECT_EQ(shortcut("hold")["notice"], "");

    // This time the release fails: the press before it was accepted, so "ptt_up" is sent and
    // refused, and its error becomes the notice too.
    m_studio.next(Reply::Refused, "请选择可用的实体麦克风。");
    m_key->release();
    for (int i = 0; i < 400 && shortcut("hold")["notice"] == ""; ++i)
        std::this_thread::sleep_for(5ms);
    m_ptt->clear_error();
    EXPECT_EQ(shortcut("hold")["notice"], "");
}

TEST_F(PushToTalkTest, KeyHeldWhileTheModeTurnsContinuousFreesThePress) {
    shortcut("hold");
    m_key->press();
    EXPECT_EQ(m_studio.seen(1), std::vector<std::string>{"ptt_down"});

    // Leaving hold mode gives the key up while it is still held, so its release can no longer
    // arrive to end the press.
    shortcut("continuous");
    // The page's press is not stuck behind a key release that will never come.
    EXPECT_TRUE(press(Page, Down));
    // "ptt_down" and not "snapshot" proves that the page became the owner.
    EXPECT_EQ(m_studio.seen().back(), "ptt_down");
    EXPECT_FALSE(m_key->release()); // the key is no longer ours
}

} // namespace
} // namespace parlox::studio
