// The Soniox client against the local simulator over real sockets.
#include "harness.hpp"

#include "parlox/mockcloud/soniox.hpp"
#include "parlox/stt/soniox.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::stt {
namespace {

// Sessions made in a test keep tasks on this run time, so it outlives them.
class SonioxClient : public testing::Test {
protected:
    // Blocks the test until the coroutine is done and returns its result. Sessions and simulators
    // passed in by reference only have to outlive this call.
    template <class T> T run(Task<T> task) { return test::run_task(m_runtime, std::move(task)); }

private:
    Runtime m_runtime{2};
};

using namespace std::chrono_literals;
using mockcloud::SonioxScript;
using mockcloud::SonioxSimulator;
using mockcloud::SonioxStep;
using test::error;
using test::final_text;
using test::partial;

// Takes an address and not a simulator, because the connect failures are tried against addresses
// where none is running. The short timeouts bound the connect and the wait at the end.
SonioxOptions options_for(const std::string& base_url,
                          const mockcloud::TestCertificates* certificates = nullptr) {
    SonioxOptions options;
    options.endpoint.base_url = base_url;
    if (certificates)
        options.endpoint.ca_file = certificates->ca_file();
    options.connect_timeout = 300ms;
    options.finish_timeout = 300ms;
    return options;
}

// The results of `transcribe` in call order. If it stops early, the fields after `connected` hold
// defaults, so `connected` has to be checked first.
struct Transcript {
    Status connected;
    std::vector<SttEvent> streamed;
    Status finished;
    std::vector<SttEvent> after_finish;
    Status sent_after_finish;
};

// connect, `samples` of audio, `expected` events, finish, what is left, audio again.
Task<Transcript> transcribe(SonioxSession& session, std::size_t samples, std::size_t expected,
                            std::optional<std::chrono::milliseconds> patience = std::nullopt) {
    Transcript transcript;
    transcript.connected = co_await session.connect();
    if (!transcript.connected)
        co_return transcript;
    std::vector<std::int16_t> audio(samples, 100);
    if (auto sent = co_await session.send_audio(audio); !sent) {
        // Kept in `connected`, so that one check in the tests covers the connect and the first
        // audio.
        transcript.connected = sent;
        co_return transcript;
    }
    // `patience` is how long a single wait for an event may last before it is given up; left
    // empty, the helper's own default applies.
    transcript.streamed = co_await test::poll_events(session, expected, patience);
    transcript.finished = co_await session.finish();
    transcript.after_finish = co_await test::ready_events(session);
    // Sent to a session that is already finished. The outcome is recorded for the test to judge,
    // and it is expected to be a failure.
    transcript.sent_after_finish = co_await session.send_audio(audio);
    co_return transcript;
}

// Builds source tokens that share one `is_final`. Translations and mixed responses are written out
// in full where they are needed.
std::vector<mockcloud::SonioxScriptToken> tokens(std::initializer_list<const char*> texts,
                                                 bool is_final) {
    std::vector<mockcloud::SonioxScriptToken> list;
    for (auto text : texts)
        list.push_back({text, is_final});
    return list;
}

SonioxScript translating_script() {
    SonioxScript script;
    script.api_key = "soniox-key";
    // A token holds a text, whether it is final, and whether it is a translation. Final tokens add
    // up, while the others stand for one response: 你好 stays and 吗 is added, giving 你好吗. The fourth
    // response makes 吗 final, and `<end>` closes the sentence with its translation; the open 我
    // behind it starts the next. So that response yields two events, and four responses yield
    // five.
    script.steps = {
        SonioxStep::respond(3200, tokens({"你"}, false)),
        SonioxStep::respond(3200, tokens({"你", "好"}, false)),
        SonioxStep::respond(6400, {{"你好", true}, {"吗", false}}),
        SonioxStep::respond(6400, {{"吗", true},
                                   {"How", true, true},
                                   {" are you", true, true},
                                   {"<end>", true},
                                   {"我", false}}),
        // The last sentence comes after the end of audio.
        SonioxStep::respond(1'000'000, {{"我很好", true}, {"Fine", true, true}}),
    };
    return script;
}

TEST_F(SonioxClient, StreamsAudioAndTranslatesInTheSameStream) {
    mockcloud::TestCertificates certificates;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        // The script is built anew for each round. TLS depends on the simulator's pointer alone;
        // the client gets the certificate file both times.
        SonioxSimulator simulator(translating_script(), tls ? &certificates : nullptr);
        auto config = SonioxConfig::one_way("zh", "en");
        config.terms = {"帕洛"};
        SonioxSession session("soniox-key", config,
                              options_for(simulator.base_url(), &certificates));

        auto transcript = run(transcribe(session, 4000, 5));
        ASSERT_TRUE(transcript.connected) << transcript.connected.error();
        EXPECT_EQ(transcript.streamed,
                  (std::vector<SttEvent>{partial("你"), partial("你好"), partial("你好吗"),
                                         final_text("你好吗", "How are you"), partial("我")}));
        ASSERT_TRUE(transcript.finished) << transcript.finished.error();
        // The last response has no `<end>`, so its text is first reported as a partial. The
        // service's finish then closes it as a final, with the translation that came along.
        EXPECT_EQ(transcript.after_finish,
                  (std::vector<SttEvent>{partial("我很好"), final_text("我很好", "Fine")}));
        ASSERT_FALSE(transcript.sent_after_finish);
        // After `finish` the session counts as not connected, so more audio is refused with an
        // error and not silently dropped.
        EXPECT_EQ(transcript.sent_after_finish.error(), "会话尚未连接");

        EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
        auto seen = simulator.connections().at(0);
        EXPECT_EQ(seen.handshake.path(), "/transcribe-websocket");
        EXPECT_EQ(seen.handshake.headers.get("authorization"), "Bearer soniox-key");
        EXPECT_EQ(seen.first_message, soniox::build_first_message(config));
        // The 4000 samples go out as one message of 8000 bytes; this client does not cut a block
        // into pieces.
        EXPECT_EQ(seen.audio_messages, std::vector<std::size_t>{8000});
        EXPECT_TRUE(seen.end_of_audio);
    }
}

// The session runner gives up on next_event after a while; whatever a cancelled call had
// read must come out of a later one.
TEST_F(SonioxClient, AbandonedNextEventLosesNothing) {
    SonioxScript script;
    std::string text;
    // The text is not started afresh after a final, so a sentence goes on from 10 characters to
    // 11. That keeps each hypothesis different from the others, and a missing one is noticed.
    for (int index = 0; index < 60; ++index) {
        text += "字";
        script.steps.push_back(SonioxStep::respond(0, {{text, false}}));
        if (index % 10 == 9)
            script.steps.push_back(SonioxStep::respond(0, {{text, true}, {"<end>", true}}));
    }
    SonioxSimulator simulator(script);
    SonioxSession session("key", SonioxConfig{}, options_for(simulator.base_url()));
    // Each round: ten growing hypotheses and one final.
    auto transcript = run(transcribe(session, 0, 66, 1ms));
    ASSERT_TRUE(transcript.connected) << transcript.connected.error();
    // Repeats the script's loop: a partial for each of the 60 responses, and after every tenth a
    // final with the same text. That makes 66 events, the number asked for above. The responses
    // with `<end>` add no partial of their own.
    std::vector<SttEvent> expected;
    std::string sentence;
    for (int index = 0; index < 60; ++index) {
        sentence += "字";
        expected.push_back(partial(sentence));
        if (index % 10 == 9)
            expected.push_back(final_text(sentence));
    }
    EXPECT_EQ(transcript.streamed, expected);
}

TEST_F(SonioxClient, ServiceFailuresEndTheSessionWithTheirTexts) {
    // `expected` is compared as a beginning, which the malformed response needs: its text goes on
    // after the colon.
    struct Case {
        const char* name;
        SonioxStep step;
        std::string expected;
    };
    const Case cases[] = {
        {"error code without message", SonioxStep::error(3200, 401, std::nullopt),
         "服务端返回错误：401: unknown error"},
        {"error code with message", SonioxStep::error(3200, 503, "Service unavailable"),
         "服务端返回错误：503: Service unavailable"},
        {"close while audio flows", SonioxStep::close(3200), "服务端在确认结束前关闭了连接"},
        {"close, then the connection cut at once", SonioxStep::close_and_drop(3200),
         "服务端在确认结束前关闭了连接"},
        {"connection cut", SonioxStep::drop(3200), "服务端在确认结束前关闭了连接"},
        {"malformed response", SonioxStep::raw(3200, "{not json"), "响应不是合法 JSON："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SonioxScript script;
        // Both steps wait for 3200 bytes, which 1600 samples deliver exactly. The hypothesis comes
        // first, which shows that a failure does not swallow what was said before it, not even
        // when the connection is cut.
        script.steps = {SonioxStep::respond(3200, tokens({"前面"}, false)), c.step};
        SonioxSimulator simulator(script);
        SonioxSession session("key", SonioxConfig{}, options_for(simulator.base_url()));
        auto transcript = run(transcribe(session, 1600, 2));
        ASSERT_TRUE(transcript.connected) << transcript.connected.error();
        // An assertion, because the lines below index both events.
        ASSERT_EQ(transcript.streamed.size(), 2u);
        EXPECT_EQ(transcript.streamed[0], partial("前面"));
        auto* failure = std::get_if<SttEvent::Error>(&transcript.streamed[1].value);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->message.starts_with(c.expected)) << failure->message;
        // The failure closed the session: finish has nothing to do.
        EXPECT_TRUE(transcript.finished);
        EXPECT_EQ(transcript.after_finish, std::vector<SttEvent>{});
    }
}

TEST_F(SonioxClient, FinishWaitsForFinished) {
    struct Case {
        const char* name;
        SonioxScript::Finish finish;
        std::string error; // empty: success
    };
    const Case cases[] = {
        {"finished", SonioxScript::Finish::Finished, ""},
        {"never answered", SonioxScript::Finish::Silent, "等待服务端确认音频结束超时"},
        {"closed instead", SonioxScript::Finish::Close, "服务端在确认结束前关闭了连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SonioxScript script;
        script.finish = c.finish;
        // Far beyond the 3200 bytes sent, so the sentence comes after the end of audio, while
        // `finish` waits. It has no `<end>`, so it is still open when the answer comes or fails
        // to.
        script.steps = {SonioxStep::respond(1'000'000, {{"结束了", true}})};
        SonioxSimulator simulator(script);
        SonioxSession session("key", SonioxConfig{}, options_for(simulator.base_url()));
        auto transcript = run(transcribe(session, 1600, 0));
        ASSERT_TRUE(transcript.connected) << transcript.connected.error();
        if (c.error.empty()) {
            EXPECT_TRUE(transcript.finished) << transcript.finished.error();
            // "finished" completes the open sentence.
            EXPECT_EQ(transcript.after_finish,
                      (std::vector<SttEvent>{partial("结束了"), final_text("结束了")}));
        } else {
            ASSERT_FALSE(transcript.finished);
            EXPECT_EQ(transcript.finished.error(), c.error);
            // Without the service's confirmation the open sentence is not made final. The partial
            // received during the wait can still be read, although `finish` failed.
            EXPECT_EQ(transcript.after_finish, std::vector<SttEvent>{partial("结束了")});
        }
        // Holds for all three outcomes: the end of audio is announced before the wait, whatever
        // becomes of the answer.
        EXPECT_TRUE(simulator.connections().at(0).end_of_audio);
    }
}

TEST_F(SonioxClient, ConnectFailuresAreHandshakeErrors) {
    mockcloud::SilentServer silent;
    struct Case {
        std::string base_url;
        std::string expected_prefix;
    };
    // The silent server accepts and does not answer, the unused port has no listener, and the
    // third address has a scheme that is not a WebSocket one. All three must fail in `connect`
    // under the same handshake prefix.
    const Case cases[] = {
        {"ws://127.0.0.1:" + std::to_string(silent.port()), "WebSocket 握手失败：连接超时"},
        {"ws://127.0.0.1:" + std::to_string(mockcloud::unused_port()), "WebSocket 握手失败："},
        {"https://stt.example", "WebSocket 握手失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        SonioxSession session("key", SonioxConfig{}, options_for(c.base_url));
        auto connected = run(session.connect());
        ASSERT_FALSE(connected);
        EXPECT_TRUE(connected.error().starts_with(c.expected_prefix)) << connected.error();
        // Where the expected text names the timeout it is the complete message, so nothing may
        // follow it. In the other cases the detail after the prefix is left open.
        if (c.expected_prefix.ends_with("连接超时")) {
            EXPECT_EQ(connected.error(), c.expected_prefix);
        }
        // After a failed connect there is nothing to read: the call has to report the end of
        // events at once, not wait for one or repeat the error.
        EXPECT_EQ(run(session.next_event()), std::nullopt);
    }
}

} // namespace
} // namespace parlox::stt
