// The page's command table over a scripted studio, key and window host: the studio_command
// envelope, the key's state in snapshots, error clearing and the captions window.

#include "parlox/app/commands.hpp"

#include "parlox/app/captions_overlay.hpp"

#include "support/eventually.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_global_key.hpp"
#include "support/scripted_save_dialog.hpp"
#include "support/test_folder.hpp"

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

namespace parlox::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Answers "language_options" with a list, refuses "ptt_down" while `refuse_press` is set,
// refuses what it does not know like the studio, and snapshots everything else.
class ScriptedStudio {
public:
    // The returned function is a coroutine that reaches the studio through its captured `this`, so
    // both the function object and the studio must outlive the tasks it starts. Each command is
    // first noted in `seen` and then answered, so refused ones are noted too.
    studio::StudioActions actions() {
        return [this](json command) -> Task<Result<json>> {
            // A missing action and one that is not a string both end up as the empty string, which
            // is refused further down.
            std::string action;
            if (command.contains("action") && command["action"].is_string())
                action = command["action"];
            {
                // This scope ends before the mutex is locked again below; std::mutex is not
                // recursive, and one lock held throughout would block on itself.
                std::lock_guard lock(mutex);
                seen.push_back(action);
                if (action == "ptt_down" && refuse_press)
                    co_return fail("请选择可用的实体麦克风。");
            }
            if (action == "language_options")
                co_return json::array({{{"code", "en"}}});
            if (action.empty() || action == "prepare")
                co_return fail("当前状态不支持此操作。");
            std::lock_guard lock(mutex);
            // A snapshot asked for without a revision compares null with the number and so gets
            // the full answer.
            asked_revision = command.value("revision", json());
            if (action == "snapshot" && asked_revision == revision)
                co_return json{{"revision", revision}, {"unchanged", true}};
            // The full answer goes to every other action, "ptt_down", "ptt_up" and "dismiss"
            // included. Its talk mode has to agree with the one SetUp puts into the conversation.
            co_return json{{"accepted", true},
                           {"notice", ""},
                           {"preferences", {{"talkMode", "hold"}}},
                           {"lines", json::array()},
                           {"revision", revision}};
        };
    }

    std::mutex mutex;
    std::vector<std::string> seen;
    bool refuse_press = false;
    std::uint64_t revision = 7;
    // The `revision` of the last command, null when it had none.
    json asked_revision;
};

class ScriptedWindows final : public WindowHost {
public:
    // Counts the call before it may refuse, so `opened` includes refused attempts.
    Task<Status> open_captions() override {
        ++opened;
        if (refusal)
            co_return fail(*refusal);
        co_return Status{};
    }
    int opened = 0;
    // While set, the text that open_captions fails with.
    std::optional<std::string> refusal;
};

class Commands : public testing::Test {
protected:
    // Refreshes of the state on screen are answered at once unless a test holds them.
    virtual Duration hold() const { return Duration::zero(); }

    void SetUp() override {
        // As the scripted studio's snapshots say.
        m_conversation->with(
            [](studio::Conversation& state) { state.talk_mode = studio::TalkMode::Hold; });
        auto key = std::make_unique<test::ScriptedGlobalKey>();
        // The key itself moves into the push-to-talk object; the shared script is what the tests
        // keep to press and release it.
        m_key = key->script;
        m_ptt = studio::PushToTalk::install(m_runtime.executor(), m_studio.actions(),
                                            std::move(key), m_conversation);
        std::ostringstream errors;
        auto overlay =
            start_overlay(m_runtime.executor(), m_data_dir.path(), m_conversation, errors);
        ASSERT_TRUE(overlay) << overlay.error();
        EXPECT_EQ(errors.str(), "");
        m_overlay = std::move(*overlay);
        // The hold is asked for here and not in a constructor, where the virtual call would not
        // reach the override in HeldRefreshes.
        register_commands(m_router, {.studio = m_studio.actions(),
                                     .push_to_talk = m_ptt.get(),
                                     .windows = &m_windows,
                                     .save_dialog = &m_save_dialog,
                                     .overlay = m_overlay.get(),
                                     .data_dir = m_data_dir.path(),
                                     .conversation = m_conversation,
                                     .refresh_hold = hold()});
    }

    // Takes the page's way through the router and blocks the test until the answer is there, so
    // commands sent this way never overlap.
    commands::Answer call(std::string name, json args) {
        return block_on(m_runtime, m_router.dispatch(std::move(name), std::move(args)));
    }
    commands::Answer studio(std::string_view action) {
        return call("studio_command", {{"command", {{"action", action}}}});
    }

    // Declared first and therefore destroyed last: the overlay and push-to-talk run on its
    // executor.
    Runtime m_runtime{2};
    test::TestFolder m_data_dir;
    ScriptedStudio m_studio;
    ScriptedWindows m_windows;
    test::ScriptedSaveDialog m_save_dialog;
    std::unique_ptr<overlay::OverlayServer> m_overlay;
    std::shared_ptr<studio::SharedConversation> m_conversation =
        std::make_shared<studio::SharedConversation>();
    std::shared_ptr<test::ScriptedGlobalKey::Script> m_key;
    std::unique_ptr<studio::PushToTalk> m_ptt;
    // Declared last and therefore destroyed first, before the objects whose addresses
    // register_commands was given.
    commands::CommandRouter m_router;
};

TEST_F(Commands, StudioCommandEnvelope) {
    // No command, a string and an array: the envelope must hold an object, and anything else is
    // refused before the studio sees it.
    for (const json& args :
         {json::object(), json{{"command", "snapshot"}}, json{{"command", json::array()}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call("studio_command", args).error(), "命令参数无效。");
    }
    // A command object without an action is the studio's to refuse.
    EXPECT_EQ(call("studio_command", {{"command", json::object()}}).error(),
              "当前状态不支持此操作。");
    // The envelope does not look at the action's type; 7 is passed on and it is the studio that
    // refuses it.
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
    // The answer is an array, with no place for the key's state, and must arrive exactly as the
    // studio gave it.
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
    // The first two are the snapshot and the key's press. The page's "ptt_down" and "ptt_up" each
    // reached the studio as "snapshot", so the page could not end a press that the key owns.
    EXPECT_EQ(m_studio.seen,
              (std::vector<std::string>{"snapshot", "ptt_down", "snapshot", "snapshot"}));
}

TEST_F(Commands, KeyErrorIsClearedByDismissAndByAPagePress) {
    studio("snapshot");
    // Makes the studio refuse a key press and polls snapshots until the refusal shows as the
    // notice. The studio's own snapshots do not carry that text, so it can only have been added on
    // the way to the page. The last notice is returned even after the polling runs out, for the
    // caller to check.
    auto fail_a_key_press = [&] {
        m_studio.refuse_press = true;
        m_key->press();
        // The release ends the key's hold on the press; without it the page's later "ptt_down"
        // would be turned into a snapshot.
        m_key->release();
        json notice;
        for (int i = 0; i < 400 && notice != "请选择可用的实体麦克风。"; ++i) {
            std::this_thread::sleep_for(5ms);
            notice = (*studio("snapshot"))["notice"];
        }
        // Lifted before returning, so that the page's press in the second half is accepted.
        m_studio.refuse_press = false;
        return notice;
    };

    ASSERT_EQ(fail_a_key_press(), "请选择可用的实体麦克风。");
    EXPECT_EQ((*studio("dismiss"))["notice"], "");

    ASSERT_EQ(fail_a_key_press(), "请选择可用的实体麦克风。");
    EXPECT_EQ((*studio("ptt_down"))["notice"], "");
}

TEST_F(Commands, RefreshesAreToldUnchangedWhileNeitherTheStudioNorTheKeyMoved) {
    // Asks as the page does when it already shows the state of `revision`.
    auto refresh = [&](json revision) {
        return call("studio_command",
                    {{"command", {{"action", "snapshot"}, {"revision", std::move(revision)}}}});
    };
    // Fetches a full snapshot, sent without a revision, and gives the revision to refresh with;
    // null when the command failed.
    auto shown = [&] {
        auto snapshot = studio("snapshot");
        return snapshot ? (*snapshot)["revision"] : json();
    };
    auto unchanged = [](const json& revision) {
        return json{{"revision", revision}, {"unchanged", true}};
    };

    // The key may be taken while the first snapshot is answered, after its revision was
    // made: that answer then looks older than it is and the next refresh gets everything.
    shown();
    auto revision = shown();
    ASSERT_TRUE(revision.is_number_unsigned());
    EXPECT_EQ(refresh(revision).value(), unchanged(revision));
    // Whatever number the page holds, the studio is asked about its own revision, 7. This has to
    // follow the refresh, as the studio remembers just the last command's value.
    EXPECT_EQ(m_studio.asked_revision, 7);
    // Anything but a revision of this program's asks for the whole snapshot.
    for (const json& other : {json(0), json("7"), json(-1)}) {
        SCOPED_TRACE(other.dump());
        EXPECT_TRUE(refresh(other).value().contains("lines"));
    }

    {
        std::lock_guard lock(m_studio.mutex);
        m_studio.revision = 8;
    }
    // The studio is now at 8, so the page's revision is stale: it gets all the lines and a new
    // revision, which in turn counts as current.
    auto moved = refresh(revision).value();
    EXPECT_TRUE(moved.contains("lines"));
    EXPECT_NE(moved["revision"], revision);
    revision = moved["revision"];
    EXPECT_EQ(refresh(revision).value(), unchanged(revision));

    // A key press that fails changes nothing in the studio, but the page must hear of it.
    m_studio.refuse_press = true;
    m_key->press();
    m_key->release();
    json answer;
    // Until the failure has been noted the answers are "unchanged" and carry no notice; the first
    // full answer ends the loop. The same old revision is sent each time.
    for (int i = 0; i < 400 && !answer.contains("notice"); ++i) {
        std::this_thread::sleep_for(5ms);
        answer = refresh(revision).value();
    }
    m_studio.refuse_press = false;
    EXPECT_EQ(answer["notice"], "请选择可用的实体麦克风。");
    revision = answer["revision"];
    EXPECT_EQ(refresh(revision).value(), unchanged(revision));

    // Its end too.
    EXPECT_EQ(call("studio_command", {{"command", {{"action", "dismiss"}}}}).value()["notice"], "");
    // The studio is still at 8 here. What makes the page's revision stale is the key's error
    // having gone.
    answer = refresh(revision).value();
    EXPECT_EQ(answer["notice"], "");
    EXPECT_EQ(refresh(answer["revision"]).value(), unchanged(answer["revision"]));
}

// A refresh of the state on screen waits for the conversation's next update, and is
// answered "unchanged" only once the hold is over.
class HeldRefreshes : public Commands {
protected:
    // Long enough that the test's look after 300 ms falls well inside the hold.
    Duration hold() const override { return 600ms; }

    // Started without waiting, unlike call(), so that a test can watch the refresh while it is
    // held.
    TaskHandle<commands::Answer> refresh(json revision) {
        return spawn(
            m_runtime,
            m_router.dispatch("studio_command",
                              {{"command", {{"action", "snapshot"}, {"revision", revision}}}}));
    }
};

TEST_F(HeldRefreshes, AnUpdateAnswersAtOnceAndNothingAfterTheHold) {
    auto shown = studio("snapshot").value()["revision"];
    auto held = refresh(shown);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(held.finished());
    {
        // The revision moves before the conversation does. The update wakes the held refresh,
        // which then asks the studio; the other way round it could still find 7 and be told
        // "unchanged".
        std::lock_guard lock(m_studio.mutex);
        m_studio.revision = 8;
    }
    m_conversation->with([](studio::Conversation& state) { state.draft = "大家"; });
    ASSERT_TRUE(test::eventually([&] { return held.finished(); }));
    auto moved = held.take_result();
    // Two layers can fail: the task itself and the command's answer inside it, hence the double
    // dereference below.
    ASSERT_TRUE(moved && *moved);
    EXPECT_TRUE((**moved).contains("lines"));

    // Nothing moves: the answer comes when the hold is over.
    auto still = refresh((**moved)["revision"]);
    ASSERT_TRUE(test::eventually([&] { return still.finished(); }));
    auto unchanged = still.take_result();
    ASSERT_TRUE(unchanged && *unchanged);
    EXPECT_EQ((**unchanged).value("unchanged", false), true);
}

TEST_F(Commands, OpenCaptions) {
    EXPECT_EQ(call("open_captions", json::object()).value(), json(nullptr));
    m_windows.refusal = "没有图形界面，无法打开悬浮字幕。";
    EXPECT_EQ(call("open_captions", json::object()).error(), "没有图形界面，无法打开悬浮字幕。");
    // The refused call reached the window host as well, so its refusal came from there.
    EXPECT_EQ(m_windows.opened, 2);
}

TEST_F(Commands, ExportCaptionsWritesTheHistoryWhereTheUserSays) {
    m_conversation->with([](studio::Conversation& state) {
        state.add_line(studio::LineKind::Typed,
                       {.created = 1000, .source = "你好", .target = "Hello"});
    });
    test::TestFolder folder;
    m_save_dialog.answer(std::optional(folder / "stream.vtt"));
    EXPECT_EQ(call("export_captions", {{"format", "vtt"}}).value(),
              json({{"path", (folder / "stream.vtt").string()}}));
    // The line was created at 1000, yet its cue begins at zero: times count from the start of the
    // export. This single line stays for six seconds.
    EXPECT_EQ(test::read_text(folder / "stream.vtt"),
              "WEBVTT\n\n1\n00:00:00.000 --> 00:00:06.000\n你好\nHello\n\n");

    for (const json& args : {json::object(), json{{"format", "docx"}}, json{{"format", 1}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call("export_captions", args).error(), "命令参数无效。");
    }
    // Still the one question from the export that worked: a missing, unknown or non-string format
    // is refused before the user is asked for a place.
    EXPECT_EQ(m_save_dialog.asked().size(), 1u);
}

// Under `--bridge` nobody asks for snapshots: the overlay follows the conversation itself.
TEST_F(Commands, OverlayFollowsTheConversationWithoutSnapshots) {
    auto url = call("overlay_url", json::object());
    ASSERT_TRUE(url && url->is_string());
    auto address = url->get<std::string>();
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:"));

    test::RawSocket events("127.0.0.1:" + std::to_string(m_overlay->port()));
    events.send("GET /events" + address.substr(address.find('?')) +
                " HTTP/1.1\r\nHost: " + address.substr(7, address.find('/', 7) - 7) + "\r\n\r\n");
    // Reads past the response head and up to the first event's data, so that the next read starts
    // at its JSON.
    events.receive_until("\n\ndata: ");
    EXPECT_EQ(events.receive_until("\n\n"), "{\"lines\":[]}\n\n");

    // Line and draft change in one go, and the overlay is expected to send one event that has
    // both.
    m_conversation->with([](studio::Conversation& state) {
        state.add_line(studio::LineKind::Voice, {.source = "你好", .target = "Hello"});
        state.draft = "再";
    });
    EXPECT_EQ(events.receive_until("\n\n"),
              "data: "
              R"({"lines":[{"id":"voice-1","source":"你好","target":"Hello"},)"
              R"({"id":"draft","source":"再","target":""}]})"
              "\n\n");
    std::lock_guard lock(m_studio.mutex);
    // The overlay got its lines without a single command reaching the studio.
    EXPECT_TRUE(m_studio.seen.empty());
}

TEST_F(Commands, ANewOverlayAddressReplacesTheOldOneForGood) {
    auto old_url = call("overlay_url", json::object())->get<std::string>();
    auto renewed = call("overlay_new_address", json::object());
    ASSERT_TRUE(renewed && renewed->is_string()) << renewed.error();
    auto new_url = renewed->get<std::string>();
    EXPECT_NE(new_url, old_url);
    // Up to the "=" the two are equal: host, port and path stay, and just the token after it is
    // new.
    EXPECT_EQ(new_url.substr(0, new_url.find('=')), old_url.substr(0, old_url.find('=')));
    EXPECT_EQ(call("overlay_url", json::object()).value(), json(new_url));

    // What the next start serves.
    m_overlay.reset();
    std::ostringstream errors;
    auto again = start_overlay(m_runtime.executor(), m_data_dir.path(), m_conversation, errors);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->url(), new_url);
}

TEST(CommandsWithoutServices, SayTheFeatureIsMissing) {
    Runtime runtime{2};
    commands::CommandRouter router;
    // With no services given, the commands are still registered: they answer that the feature is
    // missing, not that the command is unknown.
    register_commands(router, {});
    auto call = [&](std::string name, json args) {
        return block_on(runtime, router.dispatch(std::move(name), std::move(args)));
    };
    EXPECT_EQ(call("overlay_url", json::object()).error(), overlay_unavailable);
    EXPECT_EQ(call("create_virtual_cable", json::object()).error(), "此功能在当前环境中不可用。");
    // The arguments are valid here and in the export below, so the refusal can only be about the
    // missing service.
    EXPECT_EQ(call("remove_virtual_cable", {{"id", "x"}}).error(), "此功能在当前环境中不可用。");
    EXPECT_EQ(call("export_captions", {{"format", "srt"}}).error(), "此功能在当前环境中不可用。");
}

} // namespace
} // namespace parlox::app
