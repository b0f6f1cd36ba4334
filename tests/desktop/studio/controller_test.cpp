/*
 * Drives the studio controller with JSON actions and checks two things: the snapshot each action
 * answers with, and what the audio double recorded as opened, played or closed. An action answers
 * at once with the state it has just set, while the runs and translations it starts go on as
 * tasks, so later effects are polled for with wait_for or eventually. The tests rely on running
 * totals, where sources_opened counts captures since the start and sources_open counts those still
 * running. Several tests therefore depend on the exact order of the commands before a count.
 */
#include "studio_fixture.hpp"

#include "support/test_folder.hpp"

#include "parlox/domain/languages.hpp"

namespace parlox::studio::test {
namespace {

// The one refusal text for two kinds of input: a command that makes no sense at all, and a known
// action that the present state does not allow, such as a test tone during a run.
constexpr std::string_view unsupported = "当前状态不支持此操作。";

// Holds only when there are at least `count` lines and each line present is translated with a
// non-empty target. With a count of 1 and two lines, one of them still being translated, it is
// false.
bool has_translated_lines(const Json& snapshot, std::size_t count) {
    // The size check has to come first: the loop over an empty list finds nothing wrong and would
    // report success.
    if (line_count(snapshot) < count)
        return false;
    for (const auto& line : snapshot["lines"]) {
        if (line["state"] != "已出字幕" || line["target"].get<std::string>().empty())
            return false;
    }
    return true;
}

// Pins the whole state of a fresh controller with default preferences, which later tests take as
// their starting point.
TEST_F(StudioTest, StartsWithTheDevicesItCanUse) {
    auto state = snapshot();
    EXPECT_EQ(state["platform"], "linux");
    EXPECT_EQ(state["accepted"], true);
    // The scripted devices are filtered by direction: one entry is offered as an input and a
    // different one as an output, and each becomes the initial choice.
    EXPECT_EQ(state["inputs"], Json::array({scripted_devices()[2]}));
    EXPECT_EQ(state["inputs"][0]["kind"], "capture");
    EXPECT_EQ(state["outputs"], Json::array({scripted_devices()[1]}));
    EXPECT_EQ(state["inputId"], "desk-mic");
    EXPECT_EQ(state["outputId"], "cable");
    // These two flags differ on purpose. `muted` is true whenever no speaking run exists, while
    // `manuallyMuted` turns true only through the user's own mute, so a fresh studio is muted but
    // not manually.
    EXPECT_EQ(state["muted"], true);
    EXPECT_EQ(state["manuallyMuted"], false);
    EXPECT_EQ(state["testingOutput"], false);
    EXPECT_EQ(state["listening"], false);
    EXPECT_EQ(state["requesting"], false);
    EXPECT_EQ(state["peerAppId"], "");
    EXPECT_EQ(state["peerStatus"], "");
    EXPECT_EQ(state["notice"], "");
    EXPECT_EQ(state["lines"], Json::array());
    EXPECT_EQ(state["queueCount"], 0);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(state["preferences"], (Json{{"sourceLanguage", "zh"},
                                          {"targetLanguage", "en"},
                                          {"glossary", Json::array()},
                                          {"voiceId", ""},
                                          {"talkMode", "continuous"}}));
}

TEST_F(StudioTest, ReadOnlyActionsAndRefusals) {
    auto options = execute("language_options").value();
    // The size is asserted before the first entry is read, and the expected values come from
    // languages() itself, so adding a language needs no change here.
    ASSERT_EQ(options.size(), languages().size());
    const auto& first = languages().front();
    EXPECT_EQ(options[0], (Json{{"code", first.code},
                                {"name", first.chinese_name},
                                {"nativeName", first.native_name},
                                {"englishName", first.english_name}}));
    // A language with no native voices gives an empty list, not an error.
    EXPECT_EQ(execute("native_voices", {{"language", "en"}}).value(), Json::array());
    EXPECT_EQ(execute("list_apps").value(),
              Json::parse(R"([{"id":"4242-1","name":"player"},{"id":"5151-1","name":"browser"}])"));

    // Five shapes that must be refused without throwing: an unknown action, an action that is not
    // a string, an object with no action, an array and a bare string. The loop variable hides the
    // fixture's method of the same name, hence `this->`.
    for (const auto& command : {Json{{"action", "prepare"}}, Json{{"action", 3}}, Json::object(),
                                Json::array(), Json("listen")})
        EXPECT_EQ(error_of(this->command(command)), unsupported) << command;
}

// The same action starts a run and ends it, so the second call below is the stop.
TEST_F(StudioTest, ListenTranslatesAndSpeaksUntilListenAgain) {
    // The answer comes before the run is up: `requesting` is already true and `muted` already
    // false, while `listening` follows later and has to be waited for.
    auto answer = execute("listen").value();
    EXPECT_TRUE(answer["requesting"]);
    EXPECT_FALSE(answer["muted"]);
    EXPECT_TRUE(wait_for([](const Json& s) { return s["listening"] == true; })["listening"]);

    // Latency is awaited separately because has_translated_lines does not look at it, and the
    // check on `delayMs` below reads it from the second line.
    auto state = wait_for([](const Json& s) {
        return has_translated_lines(s, 2) && s["lines"][1].contains("latency");
    });
    ASSERT_EQ(line_count(state), 2U) << state.dump();
    // Spoken lines are numbered with the prefix `voice-`, typed ones with `typed-`.
    EXPECT_EQ(state["lines"][0]["id"], "voice-1");
    EXPECT_EQ(state["lines"][0]["source"], "大家好。");
    EXPECT_EQ(state["lines"][0]["target"], "[English] 大家好。");
    EXPECT_EQ(state["lines"][1]["speaker"], "me");
    EXPECT_EQ(state["lines"][1]["sourceLanguage"], "zh");
    EXPECT_EQ(state["lines"][1]["targetLanguage"], "en");
    EXPECT_TRUE(state["lines"][1]["latency"].contains("delayMs"));
    // Captions can be complete before the sound is, so the playback is polled. Two sentences share
    // a single playback, which shows that the run keeps one output open instead of opening one per
    // sentence.
    EXPECT_TRUE(eventually([&] {
        auto playbacks = m_audio->playbacks();
        return playbacks.size() == 1 && playbacks[0].id == "cable" && !playbacks[0].samples.empty();
    }));

    // Ending the run puts `muted` back to true and leaves `manuallyMuted` false, because the user
    // did not ask for silence. The capture count is checked without polling, so the source must be
    // closed before the answer is given.
    state = execute("listen").value();
    EXPECT_FALSE(state["listening"]);
    EXPECT_FALSE(state["requesting"]);
    EXPECT_TRUE(state["muted"]);
    EXPECT_FALSE(state["manuallyMuted"]);
    EXPECT_EQ(state["notice"], "");
    EXPECT_EQ(m_audio->sources_open(), 0U);
}

// The dock's figures: the last sentence's delay and the run's median, live while the run
// lasts, kept once it has ended, and started afresh by the next run.
TEST_F(StudioTest, RunDelayFollowsTheMicrophoneRun) {
    // The comparison is exact, so it also proves that `last` and `medianMs` are absent until a
    // sentence has been measured.
    EXPECT_EQ(snapshot()["runDelay"], Json::parse(R"({"running":false,"sentences":0})"));
    EXPECT_EQ(execute("listen").value()["runDelay"],
              Json::parse(R"({"running":true,"sentences":0})"));

    // The figures are awaited by sentence count, since a line can appear before its delay is
    // known.
    auto state = wait_for([](const Json& s) { return s["runDelay"]["sentences"] == 2; });
    ASSERT_EQ(state["runDelay"]["sentences"], 2) << state.dump();
    ASSERT_EQ(line_count(state), 2U);
    // The whole latency object of the newest line is repeated here, not just its delay.
    EXPECT_EQ(state["runDelay"]["last"], state["lines"][1]["latency"]);
    auto delay = [&](int line) {
        return state["lines"][line]["latency"]["delayMs"].get<std::uint64_t>();
    };
    // With two sentences the median is the mean of both, in whole milliseconds rounded down:
    // delays of 300 and 401 give 350.
    EXPECT_EQ(state["runDelay"]["medianMs"], (delay(0) + delay(1)) / 2);
    EXPECT_EQ(state["runDelay"]["running"], true);

    // Ending the run flips `running` only; the count and the last delay stay readable.
    auto stopped = execute("listen").value()["runDelay"];
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["sentences"], 2);
    EXPECT_EQ(stopped["last"], state["runDelay"]["last"]);

    // Equality with the bare object shows that the old `last` and `medianMs` are dropped the
    // moment a new run is requested.
    EXPECT_EQ(execute("listen").value()["runDelay"],
              Json::parse(R"({"running":true,"sentences":0})"));
    // The stop action ends the measured run just as a second listen does.
    EXPECT_EQ(execute("stop").value()["runDelay"]["running"], false);
}

TEST_F(StudioTest, HoldModeStartsARunPerPressAndLetsEachFinish) {
    // Under the default continuous mode a press is refused, but a release is accepted and does
    // nothing, so a stray key-up causes no error.
    EXPECT_EQ(error_of(execute("ptt_down")), unsupported);
    EXPECT_EQ(execute("ptt_up").value()["requesting"], false);

    // From here on the two ways to talk swap: listen is refused and presses are accepted.
    ASSERT_TRUE(execute("preferences", {{"preferences", {{"talkMode", "hold"}}}}));
    EXPECT_EQ(error_of(execute("listen")), "请按住说话。");

    EXPECT_TRUE(execute("ptt_down").value()["requesting"]);
    wait_for([](const Json& s) { return s["listening"] == true; });
    // A second press while one is held changes nothing.
    execute("ptt_down");
    // The total of opened captures is still one, so the repeated press neither restarted the run
    // nor added another.
    EXPECT_EQ(m_audio->sources_opened(), 1U);
    // Keeps the key down long enough for some speech to be heard; the wait after the release needs
    // at least one translated line.
    std::this_thread::sleep_for(600ms);
    // The release is reported at once as neither listening nor requesting, even though the run may
    // still be working on what it heard.
    auto released = execute("ptt_up").value();
    EXPECT_FALSE(released["listening"]);
    EXPECT_FALSE(released["requesting"]);

    // The released run finishes what it heard by itself, quietly.
    auto state = wait_for(
        [&](const Json& s) { return m_audio->sources_open() == 0 && has_translated_lines(s, 1); });
    // A wait that gave up would hand back an unfinished snapshot, so the condition is checked once
    // more and the snapshot printed on failure.
    EXPECT_TRUE(has_translated_lines(state, 1)) << state.dump();
    EXPECT_TRUE(
        eventually([&] { return snapshot()["notice"] == "" && m_audio->sources_open() == 0; }));

    EXPECT_TRUE(execute("ptt_down").value()["requesting"]);
    // A total of two captures proves that the new press started a run of its own instead of
    // reviving the released one.
    EXPECT_TRUE(eventually([&] { return m_audio->sources_opened() == 2; }));
}

// Walks through the choices that are refused, then through the two ways a run loses its devices:
// the output is cleared, or the microphone is gone from the list.
TEST_F(StudioTest, DeviceChoices) {
    // An empty id is refused for an input but accepted for an output below, where it clears the
    // choice.
    for (std::string id : {"cable.monitor", "speakers", "", "gone"})
        EXPECT_EQ(error_of(execute("input", {{"id", id}})), "设备不可用，请刷新后重选。") << id;
    for (std::string id : {"speakers", "desk-mic", "gone"})
        EXPECT_EQ(error_of(execute("output", {{"id", id}})), "设备不可用，请刷新后重选。") << id;

    // A run is started first to show that clearing the output ends it, not merely that the field
    // changes.
    ASSERT_TRUE(execute("listen"));
    auto cleared = execute("output", {{"id", ""}}).value();
    EXPECT_EQ(cleared["outputId"], "");
    EXPECT_TRUE(cleared["muted"]);
    EXPECT_FALSE(cleared["requesting"]);
    // With no output chosen, three actions are refused, each with advice of its own, so the
    // messages are not interchangeable.
    EXPECT_EQ(error_of(execute("unmute")), "请选择虚拟声卡的播放端。");
    EXPECT_EQ(error_of(execute("listen")), "请选择可用的虚拟声卡播放端。");
    EXPECT_EQ(error_of(execute("test_output")),
              "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。");

    // The output has to be valid again before the microphone is taken away; otherwise listen would
    // be refused for the output and the next check would prove nothing about the input.
    EXPECT_EQ(execute("output", {{"id", "cable"}}).value()["outputId"], "cable");
    // Only the cable's playback end remains, which is not an input, so after a refresh the input
    // list is empty and listen names the microphone as the problem.
    m_audio->set_devices({scripted_devices()[1]});
    ASSERT_TRUE(execute("refresh"));
    EXPECT_EQ(error_of(execute("listen")), "请选择可用的实体麦克风。");
    EXPECT_EQ(snapshot()["inputs"], Json::array());
}

// A run is either spoken or captions only for its whole life, so a change of mute replaces it. The
// counts below add up over three runs: spoken, muted, spoken again.
TEST_F(StudioTest, MuteAndUnmuteRestartTheRunWithOrWithoutSpeech) {
    ASSERT_TRUE(execute("listen"));
    wait_for([](const Json& s) { return s["listening"] == true; });

    // The old run's end is booked before the new run is asked for, never after.
    auto muted = execute("mute").value();
    EXPECT_TRUE(muted["muted"]);
    EXPECT_TRUE(muted["manuallyMuted"]);
    EXPECT_TRUE(muted["requesting"]);
    EXPECT_TRUE(wait_for([](const Json& s) { return s["listening"] == true; })["listening"]);
    EXPECT_EQ(m_audio->playbacks().size(), 1U); // the muted run opened no output

    auto unmuted = execute("unmute").value();
    EXPECT_FALSE(unmuted["muted"]);
    EXPECT_FALSE(unmuted["manuallyMuted"]);
    EXPECT_TRUE(unmuted["requesting"]);
    // The second playback belongs to the unmuted run; the muted one in between added none.
    EXPECT_TRUE(eventually([&] { return m_audio->playbacks().size() == 2; }));
    // Three captures were opened in total, one per run, and only the newest is still open, so each
    // replaced run has released its microphone.
    EXPECT_EQ(m_audio->sources_opened(), 3U);
    EXPECT_EQ(m_audio->sources_open(), 1U);

    // Muting while stopped just remembers it: the next run is captions only.
    ASSERT_TRUE(execute("stop"));
    ASSERT_TRUE(execute("mute"));
    EXPECT_TRUE(execute("listen").value()["muted"]);
}

TEST_F(StudioTest, TestToneOnlyWhileNothingElseSpeaks) {
    // The tone is refused as soon as a run has been requested; there is no need to wait for it to
    // listen.
    ASSERT_TRUE(execute("listen"));
    EXPECT_EQ(error_of(execute("test_output")), unsupported);
    ASSERT_TRUE(execute("stop"));

    // While the tone plays it holds the output: a second tone and a new run are both refused.
    EXPECT_TRUE(execute("test_output").value()["testingOutput"]);
    EXPECT_EQ(error_of(execute("test_output")), unsupported);
    EXPECT_EQ(error_of(execute("listen")), unsupported);
    // During a tone, mute means only to end the tone. `manuallyMuted` must stay false, or the next
    // run would be silent without the user having chosen it.
    auto muted = execute("mute").value();
    EXPECT_FALSE(muted["testingOutput"]);
    EXPECT_FALSE(muted["manuallyMuted"]);

    // This second tone is left to end by itself, which is what brings the notice of success.
    ASSERT_TRUE(execute("test_output"));
    auto done = wait_for([](const Json& s) { return s["testingOutput"] == false; });
    EXPECT_EQ(done["notice"], "测试音已送至所选播放端。");
    auto playbacks = m_audio->playbacks();
    ASSERT_FALSE(playbacks.empty());
    // The newest playback is examined, since the earlier run and the interrupted tone may have
    // left others. The sequence shows that the tone is played to its end before the output is
    // closed.
    EXPECT_EQ(playbacks.back().calls,
              (std::vector<std::string>{"write", "finish_playback", "close"}));
    EXPECT_TRUE(execute("dismiss").value()["notice"] == "");
}

TEST_F(StudioTest, PreferencesAreValidatedSavedAndApplied) {
    const auto file = m_dir / "app" / "preferences.json";
    // Chinese is already the default source language, so naming it as the target makes both the
    // same.
    EXPECT_EQ(error_of(execute("preferences", {{"preferences", {{"targetLanguage", "zh"}}}})),
              "请选择两种不同的受支持语言。");
    EXPECT_EQ(error_of(execute("preferences", {{"preferences", {{"talkMode", "push"}}}})),
              R"(unknown variant "push" of "talkMode", expected "continuous" or "hold")");
    // Leaving out the member is an error, unlike sending an empty object, which is valid.
    EXPECT_EQ(error_of(execute("preferences")), "the preferences must be an object");
    // The same record again writes nothing.
    ASSERT_TRUE(execute("preferences", {{"preferences", Json::object()}}));
    // Neither the three refusals nor the unchanged record may create the file.
    EXPECT_FALSE(fs::exists(file));

    // Both runs have to be live before a preference changes; the captures opened from here on are
    // then restarts and can be counted.
    ASSERT_TRUE(execute("listen"));
    ASSERT_TRUE(execute("peer", {{"id", player.id}}));
    wait_for([](const Json& s) { return s["listening"] == true && s["peerStatus"] == "听译中"; });

    // A new voice: the microphone run starts again, the peer run goes on.
    auto changed =
        execute("preferences", {{"preferences", {{"voiceId", "minimax:presenter_male"}}}});
    ASSERT_TRUE(changed) << changed.error();
    // The answer already shows which runs a new voice touches: the microphone is being requested
    // again while the peer status has not moved.
    EXPECT_TRUE((*changed)["requesting"]);
    EXPECT_EQ((*changed)["peerStatus"], "听译中");
    EXPECT_EQ((*changed)["preferences"]["voiceId"], "minimax:presenter_male");
    // Three captures so far: the microphone, the application, and the microphone again after the
    // change of voice.
    EXPECT_TRUE(eventually([&] { return m_audio->sources_opened() == 3; }));
    EXPECT_TRUE(fs::exists(file));

    // New languages: the peer run starts again on the same application.
    changed = execute(
        "preferences",
        {{"preferences", {{"voiceId", "minimax:presenter_male"}, {"targetLanguage", "ja"}}}});
    ASSERT_TRUE(changed) << changed.error();
    // The voice was sent again with the language so that the language is the only difference. The
    // peer run is back to connecting but keeps its application.
    EXPECT_EQ((*changed)["peerStatus"], "连接中");
    EXPECT_EQ((*changed)["peerAppId"], player.id);
    // A change of language restarts both runs, so the total goes from three to five.
    EXPECT_TRUE(eventually([&] { return m_audio->sources_opened() == 5; }));

    // Peer speech runs against the user's own direction, from the target language to the source.
    // With the target now Japanese, a peer line goes from `ja` to `zh`. Any such line will do,
    // since earlier English ones may still be in the list.
    auto peer_in_japanese = [](const Json& s) {
        return std::ranges::any_of(s["lines"], [](const Json& line) {
            return line["speaker"] == "peer" && line["sourceLanguage"] == "ja" &&
                   line["targetLanguage"] == "zh";
        });
    };
    auto state = wait_for(peer_in_japanese);
    EXPECT_TRUE(peer_in_japanese(state)) << state.dump();
}

TEST_F(StudioTest, PeerRunListensToOneApplicationAtATime) {
    // The chosen application is shown at once with a connecting status, before any capture is
    // known to be open.
    auto connecting = execute("peer", {{"id", player.id}}).value();
    EXPECT_EQ(connecting["peerStatus"], "连接中");
    EXPECT_EQ(connecting["peerAppId"], player.id);
    auto state = wait_for([](const Json& s) { return has_translated_lines(s, 1); });
    EXPECT_EQ(state["peerStatus"], "听译中");
    ASSERT_GE(line_count(state), 1U);
    EXPECT_EQ(state["lines"][0]["speaker"], "peer");
    // The languages are those of the preferences swapped: the user speaks `zh` to `en`, so the
    // other side is taken as `en` to `zh`.
    EXPECT_EQ(state["lines"][0]["sourceLanguage"], "en");
    EXPECT_EQ(state["lines"][0]["targetLanguage"], "zh");
    EXPECT_EQ(state["lines"][0]["target"], "[Chinese] 大家好。");
    // `listening` speaks for the microphone alone and stays false during a peer run.
    EXPECT_FALSE(state["listening"]);

    // Choosing another application replaces the run. Once two captures have been opened, only one
    // may be open, so the first must close before the second opens.
    ASSERT_TRUE(execute("peer", {{"id", browser.id}}));
    EXPECT_TRUE(eventually([&] { return m_audio->sources_opened() == 2; }));
    EXPECT_EQ(m_audio->sources_open(), 1U);

    // An application that ends with an error has its own text shown as the notice, and the choice
    // is cleared.
    m_audio->end_app(browser.id, fail("收听的应用已退出。"));
    state = wait_for([](const Json& s) { return s["peerStatus"] == ""; });
    EXPECT_EQ(state["notice"], "收听的应用已退出。");
    EXPECT_EQ(state["peerAppId"], "");

    ASSERT_TRUE(execute("peer", {{"id", player.id}}));
    // The run opens its capture after it connects; ending the application before that
    // would end nothing.
    ASSERT_TRUE(eventually([&] { return m_audio->sources_opened() == 3; }));
    // With no error given there is nothing to quote, so a general notice asks the user to choose
    // again.
    m_audio->end_app(player.id, {});
    EXPECT_EQ(wait_for([](const Json& s) { return s["peerStatus"] == ""; })["notice"],
              "应用收音已结束，请重新选择应用。");

    // The command accepts an id it cannot find; the failure comes from the run and so arrives as a
    // notice, not as the command's error.
    ASSERT_TRUE(execute("peer", {{"id", "9-9"}}));
    EXPECT_EQ(wait_for([](const Json& s) { return s["peerStatus"] == ""; })["notice"],
              "应用已退出或不可访问");
    // An empty id chooses no application and is not an error.
    EXPECT_EQ(execute("peer", {{"id", ""}}).value()["peerStatus"], "");
}

TEST_F(StudioTest, SubmitShowsTheLineAtOnceAndItsTranslationLater) {
    // The line is in the very answer to the command, with the surrounding blanks already removed
    // from its text.
    auto typed = execute("submit", {{"text", "  你好  "}}).value();
    ASSERT_EQ(line_count(typed), 1U);
    EXPECT_EQ(typed["lines"][0]["id"], "typed-1");
    EXPECT_EQ(typed["lines"][0]["source"], "你好");
    EXPECT_EQ(typed["lines"][0]["speaker"], "me");
    // Waits for the translating state to end instead of for success, so a failure shows up in the
    // checks below and not as a long wait.
    auto done = wait_for([](const Json& s) { return s["lines"][0]["state"] != "翻译中"; });
    EXPECT_EQ(done["lines"][0]["state"], "已出字幕");
    EXPECT_EQ(done["lines"][0]["target"], "[English] 你好");

    // Makes the next reply unreadable. The line must survive with its source text, an empty target
    // and a reason, so nothing the user typed is lost.
    m_cloud->translator.fail_next(mockcloud::MtFailure::NotJson);
    ASSERT_TRUE(execute("submit", {{"text", "再见"}}));
    done = wait_for([](const Json& s) { return s["lines"][1]["state"] != "翻译中"; });
    EXPECT_EQ(done["lines"][1]["id"], "typed-2");
    EXPECT_EQ(done["lines"][1]["state"], "已暂缓");
    EXPECT_EQ(done["lines"][1]["source"], "再见");
    EXPECT_EQ(done["lines"][1]["target"], "");
    EXPECT_NE(done["lines"][1]["reason"], "");

    const std::string length = "每段请输入 1 至 500 个字符。";
    // The ideographic space counts as blank too, so this text is empty after trimming and gets the
    // same message as a missing one.
    EXPECT_EQ(error_of(execute("submit", {{"text", " \u3000 "}})), length);
    EXPECT_EQ(error_of(execute("submit")), length);
    // The limit counts characters, not bytes. This character takes three bytes in UTF-8, so 500 of
    // them are 1500 bytes and pass, while 501 are refused.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "字";
    EXPECT_TRUE(execute("submit", {{"text", text}}));
    EXPECT_EQ(error_of(execute("submit", {{"text", text + "字"}})), length);

    // The engine is changed in the file under a running controller, and the next submit obeys it,
    // so the configuration is not kept from an earlier read.
    auto config = m_cloud->config();
    config["mt"]["engine"] = "soniox-fused";
    write_config(config);
    EXPECT_EQ(error_of(execute("submit", {{"text", "你好"}})),
              "文字翻译需要独立翻译服务，请在配置文件中选择 MT 引擎。");
    // Only the two short texts and the long one became lines; refused texts leave no trace.
    EXPECT_EQ(line_count(snapshot()), 3U);
}

TEST_F(StudioTest, LinesAreOrderedByWhenTheyWereMade) {
    // A clock that steps back: the later line was made "earlier".
    std::uint64_t now = 5000;
    m_clock = [&now] {
        return now -= 1000;
    };
    ASSERT_TRUE(execute("submit", {{"text", "一"}}));
    ASSERT_TRUE(execute("submit", {{"text", "二"}}));
    ASSERT_TRUE(execute("submit", {{"text", "三"}}));
    auto lines = snapshot()["lines"];
    ASSERT_EQ(lines.size(), 3U);
    // Sorted by creation time, the third line at 2000 comes first and the first line at 4000 last,
    // the reverse of the order they were typed in.
    EXPECT_EQ(lines[0]["id"], "typed-3");
    EXPECT_EQ(lines[1]["id"], "typed-2");
    EXPECT_EQ(lines[2]["created"], 4000);
}

// Follows the polling protocol: the caller names the revision it shows and gets a short note, a
// snapshot without lines, or a whole snapshot, depending on what has changed since.
TEST_F(StudioTest, RefreshesNamingTheShownRevisionHearOnlyOfChanges) {
    auto refresh = [&](const Json& revision) {
        return execute("snapshot", {{"revision", revision}}).value();
    };
    auto unchanged = [](const Json& revision) {
        return Json{{"revision", revision}, {"unchanged", true}};
    };
    // Refreshes as the page does until what it shows satisfies the condition.
    auto follow = [&](Json shown, const std::function<bool(const Json&)>& condition) {
        // The deadline bounds the loop, so a change that never comes fails the checks afterwards
        // and does not hang the test.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition(shown) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            // Each refresh names the revision of the last answer that was kept; an unchanged
            // answer leaves the shown state as it is.
            auto answer = refresh(shown["revision"]);
            if (!answer.contains("unchanged"))
                shown = std::move(answer);
        }
        return shown;
    };

    auto first = snapshot();
    auto revision = first["revision"];
    // The number is needed below, where one is added to it to make a revision that does not exist
    // yet.
    ASSERT_TRUE(revision.is_number_unsigned());
    EXPECT_EQ(refresh(revision), unchanged(revision));
    // Asked twice, because a refresh must not count as a change itself.
    EXPECT_EQ(refresh(revision), unchanged(revision));
    // Revisions not yet made, or no revision, and other actions get the whole snapshot.
    for (const Json& other : {Json(revision.get<std::uint64_t>() + 1), Json("1"), Json(nullptr)})
        EXPECT_EQ(refresh(other), first) << other;
    // This action ignores the revision and answers in full. Equality with the first snapshot also
    // shows that reading an unchanged device list makes no new revision.
    EXPECT_EQ(execute("refresh", {{"revision", revision}}).value(), first);

    // A command's change. The lines did not move, so one who has them gets the rest.
    auto muted = execute("mute").value();
    EXPECT_NE(muted["revision"], revision);
    // The expected answer is the full one with its lines replaced by a marker, which tells the
    // caller to keep the lines it has.
    auto without_lines = muted;
    without_lines.erase("lines");
    without_lines["sameLines"] = true;
    EXPECT_EQ(refresh(revision), without_lines);
    EXPECT_EQ(refresh(muted["revision"]), unchanged(muted["revision"]));

    // Changes that tasks make with no command: a line's translation, the test tone's end.
    auto typed = execute("submit", {{"text", "你好"}}).value();
    auto translated =
        follow(typed, [](const Json& s) { return s["lines"][0]["state"] != "翻译中"; });
    EXPECT_EQ(translated["lines"][0]["target"], "[English] 你好");
    // Whoever has the lines from before gets the new ones.
    EXPECT_EQ(refresh(muted["revision"]), translated);

    auto tone = execute("test_output").value();
    ASSERT_TRUE(tone["testingOutput"]);
    auto ended = follow(tone, [](const Json& s) { return s["testingOutput"] == false; });
    EXPECT_EQ(ended["notice"], "测试音已送至所选播放端。");
    // Nothing is left running after the tone, so the revision has come to rest.
    EXPECT_EQ(refresh(ended["revision"]), unchanged(ended["revision"]));
}

TEST_F(StudioTest, SpeechKeysOfTheConfiguredEngines) {
    // The engines are listed in a fixed order, translator first here, and the checks below rely on
    // the second entry being the speech engine.
    auto info = execute("speech_config").value();
    EXPECT_EQ(info["path"], (m_dir / "config.json").string());
    EXPECT_EQ(info["engines"], Json::parse(R"([{"id":"qwen-mt-plus","configured":true},)"
                                           R"({"id":"minimax-speech","configured":true}])"));

    // With its credential gone from the file, and none in the key store yet, the speech engine
    // counts as not configured.
    auto config = m_cloud->config();
    config["credentials"].erase("minimax-speech");
    write_config(config);
    EXPECT_EQ(execute("speech_config").value()["engines"][1]["configured"], false);

    // A key is taken only for an engine that the present configuration uses.
    EXPECT_EQ(error_of(execute("speech_key", {{"id", "deepl"}, {"key", "k"}})),
              "引擎不在当前配置中");
    // The key is trimmed before it is judged, so blanks alone count as none.
    EXPECT_EQ(error_of(execute("speech_key", {{"id", "minimax-speech"}, {"key", " \t"}})),
              "请输入 API Key");
    // The trimmed key goes to the store and not to the file, which still lacks it. The engine then
    // counts as configured, so either place is enough.
    ASSERT_TRUE(execute("speech_key", {{"id", "minimax-speech"}, {"key", "  sk-new  "}}));
    EXPECT_EQ(m_keys->entries.at("ZMV/tts/minimax/api_key"), "sk-new");
    EXPECT_EQ(execute("speech_config").value()["engines"][1]["configured"], true);

    // A failing store is reported to the caller with its own reason attached.
    m_keys->broken = "locked";
    EXPECT_EQ(error_of(execute("speech_key", {{"id", "minimax-speech"}, {"key", "k"}})),
              "凭据库访问失败：locked");

    // A translator that can do without a key says so, with or without one.
    config = m_cloud->config();
    // Swapping the translator also changes the list: the recogniser's companion now comes first
    // and this engine second.
    config["mt"]["engine"] = "openai-compatible";
    write_config(config);
    EXPECT_EQ(execute("speech_config").value()["engines"][1],
              Json::parse(R"({"id":"openai-compatible","configured":false,"keyOptional":true})"));

    // An engine name that is not known fails the action as a whole; there is no partial list.
    write_config({{"stt", {{"provider", "whisper"}}}});
    EXPECT_EQ(error_of(execute("speech_config")), "识别引擎未知");
}

TEST_F(StudioTest, StartUpProblemsShowAsTheNotice) {
    fs::create_directories(m_dir / "app");
    // The broken file has to be in place before the controller reads its preferences. The
    // temporary stream closes at the end of the statement, so the text is on disk by then.
    std::ofstream(m_dir / "app" / "preferences.json") << R"({"talkMode":"push"})";
    auto state = snapshot();
    const auto kept = m_dir / "app" / "preferences.json.invalid";
    EXPECT_EQ(
        state["notice"],
        R"(读取偏好设置失败：unknown variant "push" of "talkMode", expected "continuous" or "hold")"
        "；原文件已另存为 " +
            kept.string());
    // The unreadable record is set aside as a whole and the defaults apply.
    EXPECT_EQ(state["preferences"]["talkMode"], "continuous");
    EXPECT_EQ(execute("dismiss").value()["notice"], "");

    // The next change replaces the file; what the user wrote stays in the copy.
    ASSERT_TRUE(execute("preferences", {{"preferences", {{"talkMode", "hold"}}}}));
    // The expected text is produced by the same serializer, so the test does not depend on its
    // layout.
    Preferences hold;
    hold.talk_mode = TalkMode::Hold;
    EXPECT_EQ(parlox::test::read_text(m_dir / "app" / "preferences.json"), serialize(hold));
    EXPECT_EQ(parlox::test::read_text(kept), R"({"talkMode":"push"})");

    // A failed listing is an error of the refresh command, but the devices already known are kept.
    m_audio->fail_listing("枚举设备失败：Connection refused");
    EXPECT_EQ(error_of(execute("refresh")), "枚举设备失败：Connection refused");
    EXPECT_EQ(snapshot()["inputId"], "desk-mic"); // the old list stays

    // The new controller starts while listing still fails. It has no earlier list to fall back on,
    // so it comes up with the failure as its notice and no devices.
    m_studio.reset();
    EXPECT_EQ(snapshot()["notice"], "枚举设备失败：Connection refused");
    EXPECT_EQ(snapshot()["inputs"], Json::array());
}

TEST_F(StudioTest, StopEndsEveryRun) {
    ASSERT_TRUE(execute("listen"));
    ASSERT_TRUE(execute("peer", {{"id", player.id}}));
    // Both runs must be live first, so that stop has two captures to close.
    wait_for([](const Json& s) { return s["listening"] == true && s["peerStatus"] == "听译中"; });
    auto stopped = execute("stop").value();
    EXPECT_FALSE(stopped["listening"]);
    EXPECT_EQ(stopped["peerStatus"], "");
    EXPECT_EQ(stopped["peerAppId"], "");
    EXPECT_TRUE(stopped["muted"]);
    // Checked without polling: both captures are closed before stop answers.
    EXPECT_EQ(m_audio->sources_open(), 0U);
}

TEST_F(StudioTest, DroppingTheControllerCancelsItsTasks) {
    // Starts three kinds of work at once: a microphone run, a peer run and a translation.
    ASSERT_TRUE(execute("listen"));
    ASSERT_TRUE(execute("peer", {{"id", player.id}}));
    ASSERT_TRUE(execute("submit", {{"text", "你好"}}));
    wait_for([](const Json& s) { return s["listening"] == true; });
    // Nothing is stopped first. The captures are polled for because cancelled tasks may still be
    // winding down after the controller is gone.
    m_studio.reset();
    EXPECT_TRUE(eventually([&] { return m_audio->sources_open() == 0; }));
}

} // namespace
} // namespace parlox::studio::test
