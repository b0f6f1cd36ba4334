/*
 * Runs the Cartesia speech client against a local simulator and compares the samples it returns
 * with the tone the simulator makes for the same text. Most tests build a session aimed at their
 * simulator, pass requests through a helper that connects, synthesizes, collects and finishes, and
 * then look at both ends: what was spoken and what the simulator received. Scripted answers bring
 * in rate limits, broken replies and closed connections. A session has to be connected before use
 * and refuses calls again after finish.
 */
#include "collect.hpp"

#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/tts/cartesia.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox::tts {
namespace {

using namespace std::chrono_literals;
using mockcloud::CartesiaAnswer;
using mockcloud::CartesiaScript;
using mockcloud::CartesiaSimulator;
using test::collect;
using test::Spoken;

// The key comes from the simulator, so the two agree. Retry delays default to 1 ms to keep tests
// with refusals fast; the back-off test passes the client's real delays instead.
CartesiaSession session_for(const CartesiaSimulator& simulator, std::string ca_file = {},
                            std::array<Duration, 3> retry_delays = {1ms, 1ms, 1ms}) {
    CartesiaConfig config;
    config.language = "vi";
    CartesiaOptions options;
    options.endpoint = {simulator.url(), std::move(ca_file)};
    options.retry_delays = retry_delays;
    return CartesiaSession(simulator.api_key(), std::move(config),
                           CartesiaVoice::by_id(std::string(cartesia_default_voice)), options);
}

// Connects, then speaks each request in turn; stops at the first error.
std::vector<Spoken> speak(CartesiaSession& session, std::vector<TtsConfig> requests) {
    // The session and requests are passed as parameters, not captured: parameters are kept in the
    // coroutine's frame, while captures would live in the lambda object.
    return test::run_task(
        [](CartesiaSession* s, std::vector<TtsConfig> all) -> Task<std::vector<Spoken>> {
            std::vector<Spoken> out;
            if (auto connected = co_await s->connect(); !connected) {
                // A failed connect is reported as a single entry with just an error, so callers
                // can check back() for any kind of failure.
                out.push_back(Spoken{.error = connected.error()});
                co_return out;
            }
            for (auto& request : all) {
                // A continued piece never ends by itself; take its audio and move on.
                auto enough =
                    request.continuation ? CartesiaSimulator::tone(request.text).size() : SIZE_MAX;
                // Requests run strictly one after another: the next is sent once the audio of this
                // one has been collected.
                if (auto sent = co_await s->synthesize(request); !sent) {
                    out.push_back(Spoken{.error = sent.error()});
                    break;
                }
                out.push_back(co_await collect(s, enough));
                if (out.back().error)
                    break;
            }
            // Also reached after a failed request, since the loop is left by break; a failed
            // connect returned earlier.
            co_await s->finish();
            co_return out;
        }(&session, std::move(requests)));
}

TtsConfig sentence(std::string text) {
    return TtsConfig::sentence(std::move(text), "", "vi");
}

// Adds one failure per problem and carries on, so a broken test lists them all.
void expect_no_problems(const CartesiaSimulator& simulator) {
    for (const auto& problem : simulator.problems())
        ADD_FAILURE() << problem;
}

TEST(CartesiaClient, SpeaksOverPlainAndTls) {
    mockcloud::TestCertificates certificates;
    for (bool tls : {false, true}) {
        CartesiaSimulator simulator({}, tls ? &certificates : nullptr);
        auto session = session_for(simulator, tls ? certificates.ca_file() : "");
        auto request = TtsConfig::sentence("Xin chào", "  ", "vi");
        auto spoken = speak(session, {request, sentence("Tạm biệt")});

        ASSERT_EQ(spoken.size(), 2U);
        EXPECT_FALSE(spoken[0].error) << *spoken[0].error;
        EXPECT_TRUE(spoken[0].final);
        EXPECT_GT(spoken[0].chunks, 2U); // chunks, then the empty final one
        // Each text has its own expected tone, so this also shows that the second answer was not
        // mixed with the first.
        EXPECT_EQ(spoken[0].samples, CartesiaSimulator::tone("Xin chào"));
        EXPECT_EQ(spoken[1].samples, CartesiaSimulator::tone("Tạm biệt"));

        auto seen = simulator.requests();
        ASSERT_EQ(seen.size(), 2U);
        // The request was made with just spaces as its second argument, yet it must go out with a
        // usable voice id.
        EXPECT_EQ(seen[0].voice_id, "228fca29-3a0a-435c-8728-5cb483251068");
        EXPECT_NE(seen[0].context_id, seen[1].context_id); // "done" closed the first
        expect_no_problems(simulator);
    }
}

TEST(CartesiaClient, ContinuedPiecesShareAContext) {
    CartesiaSimulator simulator;
    auto session = session_for(simulator);
    auto first = sentence("Một hai");
    // Marks the piece as unfinished, so its context stays open for the next one.
    first.continuation = true;
    auto spoken = speak(session, {first, sentence("ba bốn"), sentence("năm")});

    ASSERT_EQ(spoken.size(), 3U);
    // No final chunk comes for an open piece; the helper stopped because it had all the expected
    // samples. The second piece ends the context, and the third must start a new one.
    EXPECT_FALSE(spoken[0].final);
    EXPECT_TRUE(spoken[1].final);
    EXPECT_EQ(spoken[1].samples, CartesiaSimulator::tone("ba bốn"));
    auto seen = simulator.requests();
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_TRUE(seen[0].continues);
    EXPECT_FALSE(seen[1].continues);
    EXPECT_EQ(seen[0].context_id, seen[1].context_id);
    EXPECT_NE(seen[2].context_id, seen[1].context_id);
    expect_no_problems(simulator);
}

TEST(CartesiaClient, RetriesRateLimitsWithBackOff) {
    // Three refusals, then a normal answer: the first request and three retries make the four
    // requests checked below.
    CartesiaSimulator simulator(CartesiaScript{.answers = CartesiaAnswer::rate_limits(3)});
    auto session = session_for(simulator, {}, CartesiaOptions{}.retry_delays);
    auto spoken = speak(session, {sentence("Chậm thôi")});

    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_FALSE(spoken[0].error) << *spoken[0].error;
    EXPECT_EQ(spoken[0].samples, CartesiaSimulator::tone("Chậm thôi"));
    auto seen = simulator.requests();
    ASSERT_EQ(seen.size(), 4U);
    // Element i - 1 is the least wait between request i - 1 and request i, so the first retry
    // comes 250 ms or more after the first request. There is no upper bound, as a busy machine may
    // be slower.
    const std::chrono::milliseconds backoff[] = {250ms, 600ms, 1200ms};
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // A retry needs a new context id everywhere in the message, so the raw text is searched
        // for the old one too.
        EXPECT_EQ(seen[i].raw.find(seen[0].context_id), std::string::npos);
        EXPECT_NE(seen[i].context_id, seen[i - 1].context_id);
        EXPECT_EQ(seen[i].transcript, "Chậm thôi");
        EXPECT_GE(seen[i].arrived - seen[i - 1].arrived, backoff[i - 1]) << "retry " << i;
    }
    expect_no_problems(simulator);
}

TEST(CartesiaClient, GivesUpAfterThreeRetries) {
    CartesiaSimulator simulator(CartesiaScript{.answers = CartesiaAnswer::rate_limits(4)});
    auto session = session_for(simulator);
    auto spoken = speak(session, {sentence("Chậm thôi")});
    // With four refusals the last retry is used up, and the service's own code and message reach
    // the caller.
    EXPECT_EQ(spoken.back().error,
              "Cartesia 合成失败（429）：Too many concurrent requests for this key");
    EXPECT_EQ(simulator.requests().size(), 4U);
}

TEST(CartesiaClient, RateLimitAfterAudioIsNotRetried) {
    // The first refusal has no code and odd capitals, yet it is retried, so the message alone must
    // be recognised whatever its case. The second one comes after a chunk of audio and ends the
    // request, since starting over would repeat sound already handed out.
    CartesiaSimulator simulator(CartesiaScript{
        .answers = {CartesiaAnswer::error(std::nullopt, "TOO Many requests"),
                    CartesiaAnswer::error_after_first_chunk(std::nullopt, "too many requests")}});
    auto session = session_for(simulator);
    auto spoken = speak(session, {sentence("Một")});
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken[0].chunks, 1U);
    // A missing code is shown as 0.
    EXPECT_EQ(spoken[0].error, "Cartesia 合成失败（0）：too many requests");
    EXPECT_EQ(simulator.requests().size(), 2U);
}

TEST(CartesiaClient, ErrorWithoutDetailsLeavesTheSessionUsable) {
    CartesiaSimulator simulator(
        CartesiaScript{.answers = {CartesiaAnswer::error(std::nullopt, std::nullopt)}});
    auto session = session_for(simulator);
    // Written out because the shared helper stops at the first error, and here a second request
    // must follow on the same session.
    auto spoken = test::run_task([](CartesiaSession* s) -> Task<std::vector<Spoken>> {
        std::vector<Spoken> out;
        auto connected = co_await s->connect();
        EXPECT_TRUE(connected.has_value());
        for (const char* text : {"Một", "Hai"}) {
            auto sent = co_await s->synthesize(sentence(text));
            EXPECT_TRUE(sent.has_value());
            out.push_back(co_await collect(s));
        }
        co_await s->finish();
        co_return out;
    }(&session));
    EXPECT_EQ(spoken[0].error, "Cartesia 合成失败（0）：未知错误");
    EXPECT_TRUE(spoken[1].final);
    EXPECT_EQ(spoken[1].samples, CartesiaSimulator::tone("Hai"));
}

TEST(CartesiaClient, MalformedRepliesAndClosing) {
    struct Case {
        CartesiaAnswer answer;
        std::string error_prefix;
    };
    // The first two replies are valid JSON with bad audio: a number in place of text, and "@",
    // which is not in the Base64 alphabet. The third cannot be parsed at all, and the last two end
    // the connection, with the same message for both.
    const Case cases[] = {
        {CartesiaAnswer::raw({R"({"type":"chunk","data":5,"context_id":"{context}"})"}),
         "Cartesia 音频块缺少 data"},
        {CartesiaAnswer::raw({R"({"type":"chunk","data":"@@@","context_id":"{context}"})"}),
         "Cartesia 音频解码失败："},
        {CartesiaAnswer::raw({"not json at all"}), "Cartesia 响应不是合法 JSON："},
        {CartesiaAnswer::of(CartesiaAnswer::Kind::Close), "Cartesia 连接已关闭"},
        {CartesiaAnswer::of(CartesiaAnswer::Kind::CloseAndDrop), "Cartesia 连接已关闭"},
    };
    for (const auto& c : cases) {
        CartesiaSimulator simulator(CartesiaScript{.answers = {c.answer}});
        auto session = session_for(simulator);
        // A missing error becomes empty text, which fails the prefix check below instead of
        // reading an empty optional.
        auto error = speak(session, {sentence("x")}).back().error.value_or("");
        EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    }
}

TEST(CartesiaClient, RepliesForOtherContextsAreIgnored) {
    CartesiaSimulator simulator(CartesiaScript{.foreign_chatter = true});
    auto session = session_for(simulator);
    auto spoken = speak(session, {sentence("Chỉ của tôi")});
    EXPECT_TRUE(spoken[0].final);
    // Audio taken from another context would show up as extra or different samples.
    EXPECT_EQ(spoken[0].samples, CartesiaSimulator::tone("Chỉ của tôi"));
}

TEST(CartesiaClient, UsableOnlyWhenConnected) {
    CartesiaSimulator simulator;
    auto session = session_for(simulator);
    auto errors = test::run_task([](CartesiaSession* s) -> Task<std::vector<std::string>> {
        std::vector<std::string> out;
        // Three calls outside the connected span: reading and sending before connect, and reading
        // after finish. A call that wrongly succeeds adds an empty text, so the comparison shows
        // which one it was.
        auto next = co_await s->next_chunk();
        out.push_back(next ? "" : next.error());
        auto sent = co_await s->synthesize(sentence("x"));
        out.push_back(sent ? "" : sent.error());
        auto connected = co_await s->connect();
        EXPECT_TRUE(connected.has_value());
        auto finished = co_await s->finish();
        EXPECT_TRUE(finished.has_value());
        next = co_await s->next_chunk();
        out.push_back(next ? "" : next.error());
        co_return out;
    }(&session));
    EXPECT_EQ(errors, std::vector<std::string>(3, "会话尚未连接"));
}

} // namespace
} // namespace parlox::tts
