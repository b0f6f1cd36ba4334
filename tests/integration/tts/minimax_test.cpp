/*
 * Drives MiniMaxSession through connect, synthesize, next_chunk and finish against simulated
 * servers, and checks the audio, the error texts and what the server recorded. A script given to
 * each simulator decides how it greets, starts a task and answers; the options then point the
 * session at it, by one base URL or by a host list. speak_once runs a whole session inside one run
 * loop and folds the first failure into Spoken::error, so a test can compare a single value.
 * Expected samples come from the simulator's own tone function, which ties the audio to the exact
 * text sent.
 */
#include "collect.hpp"

#include "parlox/mockcloud/minimax.hpp"
#include "parlox/tts/minimax.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace parlox::tts {
namespace {

using namespace std::chrono_literals;
using mockcloud::MiniMaxAnswer;
using mockcloud::MiniMaxScript;
using mockcloud::MiniMaxSimulator;
using test::collect;
using test::Spoken;

// Sets the base URL alone: a test that talks to a TLS simulator has to add the CA file, and one
// that needs short waits has to set them, before it builds the session.
MiniMaxOptions at(std::string base_url) {
    MiniMaxOptions options;
    options.endpoint.base_url = std::move(base_url);
    return options;
}

// A host list, tried over TLS as the built-in one is.
MiniMaxOptions on_hosts(std::vector<std::string> hosts,
                        const mockcloud::TestCertificates& certificates) {
    MiniMaxOptions options;
    options.hosts = std::move(hosts);
    // The simulators present certificates from this test's own set, so the session must be given
    // the matching CA file to accept them.
    options.endpoint.ca_file = certificates.ca_file();
    return options;
}

// Relies on nobody listening on the port, so that an attempt fails and the session has to move on
// or report it. The result has no scheme, which is the form `hosts` takes; refused_url() adds the
// one base_url needs.
std::string refused_host() {
    return "127.0.0.1:" + std::to_string(mockcloud::unused_port());
}

std::string refused_url() {
    return "ws://" + refused_host();
}

// Connects and speaks one sentence; returns the error or what came back. The connection is
// dropped before the private run loop ends.
Spoken speak_once(MiniMaxSession& session, std::string text) {
    // The lambda captures nothing and takes its inputs as parameters: parameters are kept in the
    // coroutine's frame, while captures stay in the lambda object, which may be gone when the
    // coroutine resumes.
    return test::run_task([](MiniMaxSession* s, std::string t) -> Task<Spoken> {
        Spoken spoken;
        // Each step runs only if the one before it succeeded, so the error is that of the first
        // step to fail, and samples can be present only when collect() was reached.
        if (auto connected = co_await s->connect(); !connected)
            spoken.error = connected.error();
        else if (auto sent = co_await s->synthesize(TtsConfig::sentence(t, "", "en")); !sent)
            spoken.error = sent.error();
        else
            spoken = co_await collect(s);
        // Runs on every path, also after a failed connect(), so finish() has to cope with a
        // session that never connected. Its status is dropped because only what was spoken matters
        // here.
        co_await s->finish();
        co_return spoken;
    }(&session, std::move(text)));
}

TEST(MiniMaxClient, SpeaksOneTaskPerConnectionOverTls) {
    mockcloud::TestCertificates certificates;
    MiniMaxSimulator simulator(MiniMaxScript{.group_id = "group-7"}, &certificates);
    auto options = at(simulator.url());
    options.endpoint.ca_file = certificates.ca_file();
    MiniMaxSession session(simulator.api_key(), "group-7", "en", options);

    auto [first, second, finished] =
        test::run_task([](MiniMaxSession* s) -> Task<std::tuple<Spoken, Spoken, Status>> {
            auto connected = co_await s->connect();
            EXPECT_TRUE(connected.has_value()) << connected.error();
            // A voice of blanks counts as no voice: the task_start message checked below carries
            // male-qn-qingse.
            auto sent = co_await s->synthesize(TtsConfig::sentence("Hello there", "  ", "en"));
            EXPECT_TRUE(sent.has_value()) << sent.error();
            auto one = co_await collect(s);
            // Voice and speed of a later request change nothing: the task is already open.
            TtsConfig later{
                .text = "Second", .voice = "other-voice", .language = "en", .speed = 1.5F};
            sent = co_await s->synthesize(std::move(later));
            EXPECT_TRUE(sent.has_value()) << sent.error();
            auto two = co_await collect(s);
            auto done = co_await s->finish();
            co_return std::tuple{std::move(one), std::move(two), std::move(done)};
        }(&session));

    EXPECT_FALSE(first.error) << *first.error;
    EXPECT_TRUE(first.final);
    // With more than one chunk, the comparison below also proves that the pieces were joined in
    // order and none was lost.
    EXPECT_GT(first.chunks, 1U);
    EXPECT_EQ(first.samples, MiniMaxSimulator::tone("Hello there"));
    EXPECT_TRUE(second.final);
    EXPECT_EQ(second.samples, MiniMaxSimulator::tone("Second"));
    EXPECT_TRUE(finished.has_value());

    // The server may record the end of the task a little after finish() returns, so its view is
    // polled. A count of one also shows that the second request opened no task of its own, and it
    // guards the [0] below.
    ASSERT_TRUE(test::eventually([&] {
        auto tasks = simulator.tasks();
        return tasks.size() == 1 && tasks[0].finished;
    }));
    auto task = simulator.tasks()[0];
    EXPECT_EQ(task.texts, (std::vector<std::string>{"Hello there", "Second"}));
    EXPECT_NE(task.task_start.find(R"("language_boost":"English")"), std::string::npos);
    // The raw JSON text is searched, so spelling counts: the speed has to be written 1.0, not 1,
    // with another field after it. The 1.5 of the second request must not show up here, since the
    // first request opened the task.
    EXPECT_NE(task.task_start.find(R"("speed":1.0,)"), std::string::npos);
    EXPECT_NE(task.task_start.find(R"("voice_id":"male-qn-qingse")"), std::string::npos);
    EXPECT_TRUE(simulator.problems().empty()) << simulator.problems().front();
}

TEST(MiniMaxClient, FailsOverAcrossHosts) {
    mockcloud::TestCertificates certificates;
    MiniMaxSimulator refusing(MiniMaxScript{.greeting = MiniMaxScript::Greeting::BaseRespError,
                                            .greeting_message = "invalid api key"},
                              &certificates);
    MiniMaxSimulator good({}, &certificates);

    MiniMaxSession session(good.api_key(), "", "zh",
                           on_hosts({refused_host(), refusing.host(), good.host()}, certificates));
    auto spoken = speak_once(session, "你好");
    EXPECT_FALSE(spoken.error) << *spoken.error;
    EXPECT_EQ(spoken.samples, MiniMaxSimulator::tone("你好"));
    // One connection each: the refusing host was really reached, past the dead one in front of it,
    // and no host was tried twice.
    EXPECT_EQ(refusing.connections(), 1U);
    EXPECT_EQ(good.connections(), 1U);
}

// A refused key is said to be one, and which key it was, so the user knows what to fix;
// the service's own words stay as the detail, with the key taken out where they echo it.
// Other refusals keep their words alone.
TEST(MiniMaxClient, NamesTheKeyItRefuses) {
    struct Case {
        std::int64_t code;
        std::optional<KeyOrigin> origin;
        std::string error;
    };
    // Codes 1004 and 2049 mean a refused key, so the text names where the key came from. Code 1002
    // does not, and its text leaves the origin out although one is set.
    const Case cases[] = {
        {1004, KeyOrigin::ConfigFile,
         "MiniMax 连接失败：API Key 被拒绝（配置文件中的 Key；1004: refused ***）"},
        {2049, KeyOrigin::Vault,
         "MiniMax 连接失败：API Key 被拒绝（系统密钥环中保存的 Key；2049: refused ***）"},
        {1002, KeyOrigin::Vault, "MiniMax 连接失败：1002: refused ***"},
    };
    for (const auto& c : cases) {
        MiniMaxScript script{.greeting = MiniMaxScript::Greeting::BaseRespError,
                             .greeting_code = c.code};
        // The message has to echo the very key the session is built with, or there would be
        // nothing to mask: "refused " plus the key must come back as "refused ***".
        script.greeting_message = "refused " + script.api_key;
        MiniMaxSimulator refusing(script);
        auto options = at(refusing.url());
        options.key_origin = c.origin;
        MiniMaxSession session(refusing.api_key(), "", "en", options);
        EXPECT_EQ(speak_once(session, "x").error, c.error) << c.code;
    }
}

TEST(MiniMaxClient, ReportsTheLastHostsError) {
    mockcloud::TestCertificates certificates;
    MiniMaxSimulator refusing(MiniMaxScript{.greeting = MiniMaxScript::Greeting::BaseRespError,
                                            .greeting_message = "invalid api key"},
                              &certificates);
    // The dead host comes first, so its handshake error must give way to the refusal from the
    // second. No key origin is set, which is why the brackets hold only the code and the message.
    MiniMaxSession both(refusing.api_key(), "", "en",
                        on_hosts({refused_host(), refusing.host()}, certificates));
    EXPECT_EQ(speak_once(both, "x").error,
              "MiniMax 连接失败：API Key 被拒绝（1004: invalid api key）");

    // One host: one attempt, and its own error.
    MiniMaxSession one(refusing.api_key(), "", "en", at(refused_url()));
    // Only the start is compared, as the rest describes the failed handshake. A missing error
    // becomes an empty string, which fails the prefix check.
    auto error = speak_once(one, "x").error.value_or("");
    EXPECT_TRUE(error.starts_with("MiniMax 连接失败：握手失败：")) << error;
    // Still the one connection made by `both`; the second session had a different address and must
    // not have come here.
    EXPECT_EQ(refusing.connections(), 1U);
}

// A greeting in the DataPrefixed form has to be understood as well; if it were not, connect()
// would fail and no final chunk would arrive.
TEST(MiniMaxClient, DataFramedGreetingConnects) {
    MiniMaxSimulator simulator(MiniMaxScript{.greeting = MiniMaxScript::Greeting::DataPrefixed});
    MiniMaxSession session(simulator.api_key(), "", "en", at(simulator.url()));
    auto spoken = speak_once(session, "ok");
    EXPECT_FALSE(spoken.error) << *spoken.error;
    EXPECT_TRUE(spoken.final);
}

TEST(MiniMaxClient, WaitsForTheServerAreBounded) {
    struct Case {
        MiniMaxScript script;
        std::string error;
    };
    // Only the first case fails while connecting, so only its text has the connection prefix. In
    // the last case the service answers with a failure, which is reported in its own words instead
    // of as a timeout.
    const Case cases[] = {
        {MiniMaxScript{.greeting = MiniMaxScript::Greeting::Silence},
         "MiniMax 连接失败：等待 connected_success 超时"},
        {MiniMaxScript{.task_start = MiniMaxScript::TaskStart::Silence}, "等待 task_started 超时"},
        {MiniMaxScript{.task_start = MiniMaxScript::TaskStart::TaskFailed},
         "MiniMax 任务失败（2013）：invalid params"},
    };
    for (const auto& c : cases) {
        MiniMaxSimulator simulator(c.script);
        auto options = at(simulator.url());
        // Both waits must stay far below the ten-second guard in collect(), which ends the polling
        // without setting an error. At 150 ms the silent cases also finish quickly.
        options.connected_wait = 150ms;
        options.task_started_wait = 150ms;
        MiniMaxSession session(simulator.api_key(), "", "en", options);
        EXPECT_EQ(speak_once(session, "x").error, c.error);
    }
}

TEST(MiniMaxClient, AudioAndStreamFailures) {
    using Kind = MiniMaxAnswer::Kind;
    struct Case {
        MiniMaxAnswer answer;
        std::string error;
        bool audio_first;
    };
    // "abc" has three digits and fails the length check. "00z1" has four, passes it, and is
    // refused for the z; the valid 00 in front must not be handed out as audio.
    const Case cases[] = {
        {MiniMaxAnswer::raw({R"({"event":"task_continued","data":{"audio":"abc"}})"}),
         "MiniMax 返回的音频 hex 长度不是偶数", false},
        {MiniMaxAnswer::raw({R"({"event":"task_continued","data":{"audio":"00z1"}})"}),
         "非法 hex 字符：z", false},
        {MiniMaxAnswer::fail_after_first_chunk(1002, "rate limit exceeded"),
         "MiniMax 任务失败（1002）：rate limit exceeded", true},
        {MiniMaxAnswer::of(Kind::CloseAfterFirstChunk), "MiniMax 连接已关闭", true},
        // A close frame is a close even when the service does not wait for the answer.
        {MiniMaxAnswer::of(Kind::CloseAndDropAfterFirstChunk), "MiniMax 连接已关闭", true},
        // A connection cut without a close frame is just as closed.
        {MiniMaxAnswer::of(Kind::DropAfterFirstChunk), "MiniMax 连接已关闭", true},
    };
    for (const auto& c : cases) {
        MiniMaxSimulator simulator(MiniMaxScript{.answers = {c.answer}});
        MiniMaxSession session(simulator.api_key(), "", "en", at(simulator.url()));
        auto spoken = speak_once(session, "some words");
        EXPECT_EQ(spoken.error, c.error);
        // Audio that arrived before the failure is still delivered: the first chunk is counted,
        // and the error comes from a later next_chunk().
        EXPECT_EQ(spoken.chunks, c.audio_first ? 1U : 0U) << c.error;
    }
}

TEST(MiniMaxClient, UsableOnlyWhenConnected) {
    MiniMaxSession session("key", "", "en", at(refused_url()));
    auto [sent, next, finished] =
        test::run_task([](MiniMaxSession* s) -> Task<std::tuple<Status, std::string, Status>> {
            auto one = co_await s->synthesize(TtsConfig::sentence("x", "", "en"));
            auto two = co_await s->next_chunk();
            auto three = co_await s->finish();
            // If next_chunk() wrongly succeeded, this gives an empty string, which the comparison
            // below rejects.
            co_return std::tuple{one, two ? std::string() : two.error(), three};
        }(&session));
    EXPECT_EQ(sent.error(), "MiniMax 会话尚未连接");
    EXPECT_EQ(next, "MiniMax 会话尚未连接");
    // With nothing to close, finish() reports success, so callers such as speak_once need not
    // remember whether connect() worked.
    EXPECT_TRUE(finished.has_value());
}

TEST(MiniMaxClient, KeyIsNeverShown) {
    // A line break would end the authentication header early and turn the rest of the key into a
    // header of its own, so the key has to be rejected before any connection is made.
    const std::string key = "sk-secret-123\r\nX-Injected: 1";
    MiniMaxSimulator simulator(MiniMaxScript{.api_key = "sk-secret-456"});
    MiniMaxSession bad_header(key, "", "en", at(simulator.url()));
    auto error = speak_once(bad_header, "x").error.value_or("");
    EXPECT_TRUE(error.starts_with("MiniMax 连接失败：MiniMax 鉴权头非法：")) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos);
    EXPECT_EQ(simulator.connections(), 0U);

    // Debug lines follow every attempt but carry no key either.
    mockcloud::TestCertificates certificates;
    MiniMaxSimulator secure(MiniMaxScript{.api_key = "sk-secret-456"}, &certificates);
    // Filled in later so that the session is constructed while the debug variable is set, yet
    // outlives that block. Debug lines are still expected once the variable is restored, so the
    // setting has to be picked up at construction.
    std::optional<MiniMaxSession> debugged;
    {
        test::ScopedEnv debug("ZMV_DEBUG_TTS", "1");
        debugged.emplace(secure.api_key(), "", "en",
                         on_hosts({refused_host(), secure.host()}, certificates));
    }
    testing::internal::CaptureStderr();
    auto spoken = speak_once(*debugged, "x");
    auto printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(spoken.error) << *spoken.error;
    EXPECT_NE(printed.find("[tts] "), std::string::npos);
    // Comes from the dead first host: a failed attempt shows in the debug lines even though the
    // run as a whole succeeds.
    EXPECT_NE(printed.find("连接失败"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
}

} // namespace
} // namespace parlox::tts
