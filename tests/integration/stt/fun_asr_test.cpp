// The FunASR client against the local simulator over real sockets.
#include "harness.hpp"

#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/hypotheses.hpp"
#include "parlox/stt/fun_asr.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox::stt {
namespace {

// Sessions made in a test keep tasks on this run time, so it outlives them.
class FunAsrClient : public testing::Test {
protected:
    // Drives a coroutine to its end on the fixture's run time and hands back its result, so the
    // test bodies stay ordinary functions. Anything the task refers to has to stay alive until
    // this returns.
    template <class T> T run(Task<T> task) { return test::run_task(m_runtime, std::move(task)); }

private:
    Runtime m_runtime{2};
};

using namespace std::chrono_literals;
using mockcloud::FunAsrScript;
using mockcloud::FunAsrSimulator;
using mockcloud::FunAsrStep;
using test::error;
using test::final_text;
using test::partial;

// Without certificates the client's `ca_file` keeps its default. Both waits are cut to 300 ms so
// that the cases in which the simulator stays silent end quickly; the connect timeout is left as
// it is.
FunAsrOptions options_for(const FunAsrSimulator& simulator,
                          const mockcloud::TestCertificates* certificates = nullptr) {
    FunAsrOptions options;
    options.endpoint.base_url = simulator.base_url();
    if (certificates)
        options.endpoint.ca_file = certificates->ca_file();
    options.start_timeout = 300ms;
    options.finish_timeout = 300ms;
    return options;
}

// Passes no certificates, so it suits simulators that speak plain `ws`. The key and the language
// are fixed here; a test that varies either builds its session itself.
FunAsrSession session_for(const FunAsrSimulator& simulator, Glossary glossary = {}) {
    return FunAsrSession("sk-test", SttConfig::recognition_only("zh"), std::move(glossary),
                         options_for(simulator));
}

// Numbers the terms from 1, so `glossary_of(2)` gives 词1/word1 and 词2/word2. A count of zero gives
// an empty glossary.
Glossary glossary_of(int count) {
    Glossary glossary;
    for (int index = 1; index <= count; ++index)
        glossary.push_back({"词" + std::to_string(index), "word" + std::to_string(index)});
    return glossary;
}

// What each step of `transcribe` returned, in call order. After an early stop the later fields
// keep their default values and mean nothing, so a test has to check `connected` before it looks
// at the others.
struct Transcript {
    Status connected;
    std::vector<SttEvent> streamed;
    Status finished;
    std::vector<SttEvent> after_finish;
    Status finished_again;
};

// connect, `samples` of audio, `expected` events, finish, what is left, finish again.
Task<Transcript> transcribe(FunAsrSession& session, std::size_t samples, std::size_t expected) {
    Transcript transcript;
    transcript.connected = co_await session.connect();
    if (!transcript.connected)
        co_return transcript;
    // The simulator's scripts count bytes and a sample has two, so 1600 samples reach a step set
    // at 3200. The value 100 is arbitrary, since the scripts here react to the amount of audio.
    std::vector<std::int16_t> audio(samples, 100);
    if (auto sent = co_await session.send_audio(audio); !sent) {
        // A failed send is stored as a failed connect, so the one check of `connected` in a test
        // covers both.
        transcript.connected = sent;
        co_return transcript;
    }
    // Reading a known number of events first fixes which ones count as streamed and which as left
    // over. A test that wants everything to come through `finish` passes 0.
    transcript.streamed = co_await test::poll_events(session, expected);
    transcript.finished = co_await session.finish();
    // Has to follow `finish`: it collects what the client received during that wait and nobody had
    // read yet.
    transcript.after_finish = co_await test::ready_events(session);
    // Repeated on purpose, to show that a finished session can be finished again without an error
    // or another command.
    transcript.finished_again = co_await session.finish();
    co_return transcript;
}

TEST_F(FunAsrClient, StreamsAudioAndReportsEachWholeHypothesis) {
    mockcloud::TestCertificates certificates;
    FunAsrScript script;
    script.api_key = "sk-test";
    // The number in a step is how many bytes of audio must have arrived before it is said. With
    // 10000 bytes sent, all but the last step come while audio flows; the one at 20000 is out of
    // reach and comes after the end of audio. The malformed message, the unknown event, the blank
    // text and the repeated 您好 must yield no event, so ten steps leave six events.
    script.steps = {
        FunAsrStep::partial(3200, "你"),
        FunAsrStep::raw(3200, "not json"),
        FunAsrStep::partial(3200, "你好"),
        FunAsrStep::partial(6400, "   "),
        FunAsrStep::partial(6400, "你好吗"),
        FunAsrStep::raw(6400, R"({"header":{"event":"something-new"}})"),
        FunAsrStep::partial(9600, "您好"),
        FunAsrStep::partial(9600, "您好"),
        FunAsrStep::sentence(9600, "你好吗？", 300),
        FunAsrStep::partial(10000, "你"),
        FunAsrStep::sentence(20000, "你们好。"),
    };
    // The same script runs over plain and encrypted sockets, with a fresh simulator and session
    // each time. The client is given the certificate file in both rounds; only the simulator's
    // pointer decides whether TLS is spoken.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        FunAsrSimulator simulator(script, tls ? &certificates : nullptr);
        auto glossary = glossary_of(7);
        FunAsrSession session("sk-test", SttConfig::recognition_only("zh"), glossary,
                              options_for(simulator, &certificates));

        // 5000 samples are 10000 bytes: 3200, 3200, 3200 and 400.
        auto transcript = run(transcribe(session, 5000, 6));
        ASSERT_TRUE(transcript.connected) << transcript.connected.error();
        // 您好 replaces 你好吗 as a whole: a partial carries the full current hypothesis, not an
        // addition to the last one. The 300 given to the sentence step must come out as the last
        // field of the final, and the translation stays empty because this client only recognises.
        EXPECT_EQ(transcript.streamed,
                  (std::vector<SttEvent>{
                      partial("你"), partial("你好"), partial("你好吗"), partial("您好"),
                      SttEvent{SttEvent::Final{"你好吗？", {}, 300}}, partial("你")}));
        ASSERT_TRUE(transcript.finished) << transcript.finished.error();
        // The rest of the script arrived while finish() waited.
        EXPECT_EQ(transcript.after_finish, std::vector<SttEvent>{final_text("你们好。")});
        EXPECT_TRUE(transcript.finished_again);

        // The simulator keeps its own list of objections to what the client sent, so an empty list
        // is checked besides the events.
        EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
        auto seen = simulator.connections().at(0);
        EXPECT_EQ(seen.handshake.path(), "/api-ws/v1/inference");
        // Compared exactly, so the lower-case `bearer` matters.
        EXPECT_EQ(seen.handshake.headers.get("Authorization"), "bearer sk-test");
        // The second finish() sent nothing.
        ASSERT_EQ(seen.commands.size(), 2u);
        // The expected commands come from the client's own builders. This pins which commands are
        // sent, their order, and that both carry the session's task id; it does not pin their
        // JSON.
        EXPECT_EQ(seen.commands[0], fun_asr::build_run_task(session.task_id(), "zh", glossary));
        EXPECT_EQ(seen.commands[1], fun_asr::build_finish_task(session.task_id()));
        EXPECT_EQ(seen.audio_messages, (std::vector<std::size_t>{3200, 3200, 3200, 400}));
    }
}

TEST_F(FunAsrClient, TaskFailureDuringConnectFailsIt) {
    // `code` is written as it would stand in JSON: a text brings its own quotes and a number has
    // none. `expected` shows it without quotes either way, and an empty code leaves the brackets
    // empty.
    struct Case {
        std::string code;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"\"InvalidApiKey\"", "Invalid API-key provided.",
         "Fun-ASR 任务失败（InvalidApiKey）：Invalid API-key provided."},
        {"40000", "bad", "Fun-ASR 任务失败（40000）：bad"},
        {"", "no code", "Fun-ASR 任务失败（）：no code"},
    };
    for (const auto& c : cases) {
        FunAsrScript script;
        script.start = FunAsrScript::Start::Failed;
        script.failure_code = c.code;
        script.failure_message = c.message;
        FunAsrSimulator simulator(script);
        auto session = session_for(simulator);
        // `connect` is run alone, because a refused start has to be its own result and not an
        // event to be read later.
        auto connected = run(session.connect());
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), c.expected);
    }
}

TEST_F(FunAsrClient, TaskFailureAfterStartIsAnErrorEvent) {
    FunAsrScript script;
    // Both steps sit at 3200 bytes, exactly what 1600 samples deliver. They are said in script
    // order, so the partial comes out before the error.
    script.steps = {FunAsrStep::partial(3200, "嗯"),
                    FunAsrStep::failed(3200, "\"ServerError\"", "engine crashed")};
    FunAsrSimulator simulator(script);
    auto session = session_for(simulator);
    auto transcript = run(transcribe(session, 1600, 2));
    ASSERT_TRUE(transcript.connected) << transcript.connected.error();
    EXPECT_EQ(transcript.streamed,
              (std::vector<SttEvent>{partial("嗯"),
                                     error("Fun-ASR 任务失败（ServerError）：engine crashed")}));
    // The failure ended the task, so finish has nothing to ask for.
    EXPECT_TRUE(transcript.finished);
    // The one command is the run-task sent by `connect`; a second would mean that `finish` had
    // still asked for an end.
    EXPECT_EQ(simulator.connections().at(0).commands.size(), 1u);
}

TEST_F(FunAsrClient, FinishAfterTheServiceFinishedSendsNothing) {
    FunAsrScript script;
    // The end of the task is put before the sentence on purpose. Messages arrive in order, so once
    // the test has read the sentence the client has already seen the end, and `finish` cannot race
    // with it. It also shows that a result arriving after the end is still delivered.
    script.steps = {FunAsrStep::finished(3200), FunAsrStep::sentence(3200, "好的。")};
    FunAsrSimulator simulator(script);
    auto session = session_for(simulator);
    auto transcript = run(transcribe(session, 1600, 1));
    ASSERT_TRUE(transcript.connected) << transcript.connected.error();
    EXPECT_EQ(transcript.streamed, std::vector<SttEvent>{final_text("好的。")});
    EXPECT_TRUE(transcript.finished);
    EXPECT_EQ(simulator.connections().at(0).commands.size(), 1u);
}

TEST_F(FunAsrClient, WaitsEndWithTheirTexts) {
    using Start = FunAsrScript::Start;
    using Finish = FunAsrScript::Finish;
    // Each case makes one of the two waits fail, so one of the two error texts is filled and the
    // other is empty.
    struct Case {
        const char* name;
        Start start;
        Finish finish;
        std::string connect_error; // empty: connect succeeds
        std::string finish_error;  // empty: finish succeeds
    };
    const Case cases[] = {
        {"no task-started", Start::Silent, Finish::Finished, "等待 task-started 超时（10 秒）", ""},
        {"closed before task-started", Start::Close, Finish::Finished, "连接已关闭", ""},
        {"no task-finished", Start::Started, Finish::Silent, "",
         "等待 task-finished 超时（10 秒）"},
        {"closed before task-finished", Start::Started, Finish::Close, "", "连接已关闭"},
        {"failed at finish", Start::Started, Finish::Failed, "",
         "Fun-ASR 任务失败（InvalidParameter）：simulated failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FunAsrScript script;
        script.start = c.start;
        script.finish = c.finish;
        // Said only once the audio has ended, just before the answer to finish-task.
        script.steps = {FunAsrStep::sentence(1'000'000, "最后一句。")};
        FunAsrSimulator simulator(script);
        auto session = session_for(simulator);
        // Expects no events before `finish`: 3200 bytes are far below the step at 1'000'000, so
        // the sentence can only come during the final wait.
        auto transcript = run(transcribe(session, 1600, 0));
        // After a failed connect the rest of the transcript was never filled, so the loop moves on
        // without looking at it.
        if (!c.connect_error.empty()) {
            ASSERT_FALSE(transcript.connected);
            EXPECT_EQ(transcript.connected.error(), c.connect_error);
            continue;
        }
        ASSERT_TRUE(transcript.connected) << transcript.connected.error();
        // Asserted without a look at `finish_error`, because each case that gets here has one. A
        // case in which both waits succeed would need a branch of its own.
        ASSERT_FALSE(transcript.finished);
        EXPECT_EQ(transcript.finished.error(), c.finish_error);
        // What came in while finish() waited is not lost.
        EXPECT_EQ(transcript.after_finish, std::vector<SttEvent>{final_text("最后一句。")});
    }
}

TEST_F(FunAsrClient, BadAddressKeyOrPeerFailBeforeAnyTask) {
    struct Case {
        std::string base_url;
        std::string key;
        std::string error_prefix;
    };
    // Declared before the table, which needs its port, and kept alive through the loop so that the
    // last case finds it listening.
    mockcloud::SilentServer silent;
    const Case cases[] = {
        {"http://127.0.0.1:1", "sk", "构造请求失败：unsupported WebSocket scheme \"http\""},
        {"not an address", "sk", "构造请求失败："},
        {"ws://127.0.0.1:1", "sk\r\nX-Injected: 1", "鉴权头非法："},
        {"ws://127.0.0.1:" + std::to_string(mockcloud::unused_port()), "sk", "连接 Fun-ASR 失败："},
        // Accepted but never answered: the handshake is bounded like the other clients'.
        {"ws://127.0.0.1:" + std::to_string(silent.port()), "sk", "连接 Fun-ASR 失败：连接超时"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        // Built by hand, because `options_for` needs a simulator and none exists here. The short
        // connect timeout bounds the case in which the peer accepts and stays silent.
        FunAsrOptions options;
        options.endpoint.base_url = c.base_url;
        options.connect_timeout = 300ms;
        FunAsrSession session(c.key, SttConfig::recognition_only(std::nullopt), {}, options);
        auto connected = run(session.connect());
        ASSERT_FALSE(connected);
        // Compares the beginning only, as some cases leave the detail after the prefix open. For
        // the silent peer the prefix includes the timeout text, which tells it from a refused
        // connection.
        EXPECT_TRUE(connected.error().starts_with(c.error_prefix)) << connected.error();
        // The message must not repeat the key it rejects. The marker occurs in the third case's
        // key; for the others the check holds trivially.
        EXPECT_EQ(connected.error().find("X-Injected"), std::string::npos);
    }
}

// What the simulators show of a sentence while it is spoken: the share heard so far, and
// once, near the middle, a hypothesis that closed the sentence too early.
TEST(SimulatedHypotheses, GrowWithTheAudioAndSlipOnce) {
    using H = mockcloud::Hypothesis;
    // The share of the text follows the share of the time, rounded down. Twelve characters over
    // 1200 ms give 3 at 300 ms, 6 at 600 and 9 at 900; the one at 600 is the slip and gets a full
    // stop. The end itself yields none. For 谢谢。, 200 ms give 0.6 of a character and so nothing,
    // 400 give 1.2, 600 give 1.8 and so the same 谢 again, 800 give 2.4.
    EXPECT_EQ(
        mockcloud::hypotheses_of("大家好，欢迎来到直播间。", 1200, 300),
        (std::vector<H>{{300, "大家好"}, {600, "大家好，欢迎。"}, {900, "大家好，欢迎来到直"}}));
    // Too short to slip; an unchanged share is not said twice.
    EXPECT_EQ(mockcloud::hypotheses_of("谢谢。", 1000, 200),
              (std::vector<H>{{400, "谢"}, {800, "谢谢"}}));
    // An interval of zero means no hypotheses at all.
    EXPECT_EQ(mockcloud::hypotheses_of("谢谢。", 1000, 0), std::vector<H>{});
}

// The final texts among events.
std::vector<std::string> finals_of(const std::vector<SttEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) {
        // `get_if` gives null for partials and errors, which are passed over.
        if (auto* final_event = std::get_if<SttEvent::Final>(&event.value))
            texts.push_back(final_event->text);
    }
    return texts;
}

// A simulated service that knows only the audio it received ends, at the end of audio, the
// sentence being spoken with what of it was heard, and never says what was not; one that
// plays out its script says everything. A task that hints another language hears that
// language's script.
TEST_F(FunAsrClient, TheSimulatorSaysWhatItsScriptAndAudioCarry) {
    // Audio runs at 32 bytes, or 16 samples, a millisecond. So 24000 samples are 1500 ms, half of
    // the second sentence: 4 of its 8 characters, 今天我们. And 16000 samples end exactly with the
    // first sentence, so nothing of the second has been heard.
    const std::vector<mockcloud::FunAsrSentence> spoken = {
        {"大家好。", 1000}, {"今天我们玩游戏。", 1000}, {"谢谢。", 500}};
    struct Case {
        const char* name;
        FunAsrScript::Rest rest;
        std::string language;
        std::size_t samples;
        std::vector<std::string> finals;
    };
    const Case cases[] = {
        {"stopped halfway through the second sentence",
         FunAsrScript::Rest::Unheard,
         "zh",
         24000,
         {"大家好。", "今天我们"}},
        {"stopped before the second sentence began",
         FunAsrScript::Rest::Unheard,
         "zh",
         16000,
         {"大家好。"}},
        {"a script played out",
         FunAsrScript::Rest::Taken,
         "zh",
         24000,
         {"大家好。", "今天我们玩游戏。", "谢谢。"}},
        {"another language", FunAsrScript::Rest::Unheard, "en", 16000, {"Hello everyone."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FunAsrScript script;
        script.steps = FunAsrScript::steps_of(spoken);
        // Only `en` has an entry of its own; the `zh` cases are served from `steps`.
        script.steps_by_language["en"] = FunAsrScript::steps_of({{"Hello everyone.", 1000}});
        script.rest = c.rest;
        FunAsrSimulator simulator(script);
        FunAsrSession session("sk-test", SttConfig::recognition_only(c.language), {},
                              options_for(simulator));
        // The lambda captures nothing and takes what it needs as parameters. A coroutine's frame
        // does not keep the closure alive, so captures could be gone when it resumes.
        auto body = [](FunAsrSession& target, std::size_t samples) -> Task<std::vector<SttEvent>> {
            // A failure comes back as a lone error event. It holds no final text, so the
            // comparison fails and the printed events show the reason.
            if (auto connected = co_await target.connect(); !connected)
                co_return std::vector<SttEvent>{error(connected.error())};
            std::vector<std::int16_t> audio(samples, 100);
            if (auto sent = co_await target.send_audio(audio); !sent)
                co_return std::vector<SttEvent>{error(sent.error())};
            if (auto finished = co_await target.finish(); !finished)
                co_return std::vector<SttEvent>{error(finished.error())};
            co_return co_await test::ready_events(target);
        };
        auto events = run(body(session, c.samples));
        EXPECT_EQ(finals_of(events), c.finals) << testing::PrintToString(events);
        EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
    }
}

// A burst that arrives while nobody reads reaches next_event whole, and next_event given
// up on after a moment loses nothing.
TEST_F(FunAsrClient, ABurstOfResultsIsNeverDropped) {
    FunAsrScript script;
    std::string text;
    // Steps at 0 bytes need no audio. Each text is one character longer than the last, so a lost,
    // doubled or swapped event shows up in the comparison, and no two neighbours are equal, which
    // the client would report once.
    for (int index = 0; index < 150; ++index) {
        text += "x";
        script.steps.push_back(FunAsrStep::partial(0, text));
    }
    FunAsrSimulator simulator(script);
    auto session = session_for(simulator);
    auto body = [](FunAsrSession& target) -> Task<std::vector<SttEvent>> {
        if (auto connected = co_await target.connect(); !connected)
            co_return std::vector<SttEvent>{error(connected.error())};
        co_await sleep_for(300ms); // the burst arrives while nobody reads
        // With a patience of 1 ms, calls to `next_event` may be abandoned while they wait, so this
        // also covers giving up partway.
        co_return co_await test::poll_events(target, 150, 1ms);
    };
    auto events = run(body(session));
    std::vector<SttEvent> expected;
    for (std::size_t length = 1; length <= 150; ++length)
        expected.push_back(partial(std::string(length, 'x')));
    EXPECT_EQ(events, expected);
}

TEST_F(FunAsrClient, DroppingTheSessionEndsItsConnection) {
    FunAsrScript script;
    for (int index = 0; index < 100; ++index)
        script.steps.push_back(FunAsrStep::partial(0, std::string(index + 1, 'y')));
    FunAsrSimulator simulator(script);
    auto body = [](FunAsrSimulator& server) -> Task<bool> {
        {
            // The inner block ends the session's life while the simulator lives on to be asked
            // about it. No `finish` is called: destruction alone must close the connection, even
            // with results unread.
            auto session = session_for(server);
            if (!co_await session.connect())
                co_return false;
            co_await sleep_for(200ms); // results pile up unread
        }
        // The simulator learns of the close on its own time, so the test asks again every 10 ms,
        // for about 5 seconds at most, and returns as soon as the connection has ended.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (server.connections().at(0).ended)
                co_return true;
            co_await sleep_for(10ms);
        }
        co_return false;
    };
    EXPECT_TRUE(run(body(simulator)));
}

} // namespace
} // namespace parlox::stt
