/*
 * Checks the Pipeline state machine: which events each state accepts, and what an accepted event
 * does to the transcript. One test runs the states against the event kinds with a second statement
 * of the rules; the others follow whole sequences through start, recognition, translation, failure
 * and restart. A refused event must return an error and leave the state as it was.
 */
#include "parlox/domain/pipeline.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

using Kind = PipelineEvent::Kind;
using S = PipelineState;

// Gives any kind the same text, so the transition table can build events uniformly; the named
// factories are used where the text matters.
PipelineEvent event_of(Kind kind) {
    return PipelineEvent{kind, "t"};
}

// Jumps straight to a state and leaves the other fields at their defaults, so there are no items
// or current sentence even in Translating.
Pipeline in_state(S state) {
    Pipeline pipeline;
    pipeline.state = state;
    return pipeline;
}

TEST(PipelineState, RoundTripsThroughItsName) {
    for (auto state :
         {S::Idle, S::Connecting, S::Listening, S::Translating, S::Stopping, S::Error}) {
        EXPECT_EQ(parse_pipeline_state(to_string(state)), state);
    }
    EXPECT_EQ(to_string(S::Listening), "listening");
    // Names are matched by exact case, and an unknown one gives an empty result.
    EXPECT_FALSE(parse_pipeline_state("Listening").has_value());
}

// The whole transition table: every state against every event.
TEST(Pipeline, TransitionTable) {
    const std::vector<S> states{S::Idle,        S::Connecting, S::Listening,
                                S::Translating, S::Stopping,   S::Error};
    const std::vector<Kind> kinds{Kind::Start,      Kind::Connected, Kind::Partial, Kind::Final,
                                  Kind::Translated, Kind::Stop,      Kind::Failed,  Kind::Reset};
    // Restates the transition rules independently of Pipeline; nullopt means that the event must
    // be refused. A change to the transitions has to be made here too.
    auto expected = [](S from, Kind kind) -> std::optional<S> {
        switch (kind) {
        case Kind::Start:
            return (from == S::Idle || from == S::Error) ? std::optional(S::Connecting)
                                                         : std::nullopt;
        // Failure is accepted from any state, Idle and Error included.
        case Kind::Failed:
            return S::Error;
        case Kind::Reset:
            return (from == S::Idle || from == S::Error || from == S::Stopping)
                       ? std::optional(S::Idle)
                       : std::nullopt;
        case Kind::Connected:
            return from == S::Connecting ? std::optional(S::Listening) : std::nullopt;
        case Kind::Stop:
            return (from == S::Connecting || from == S::Listening || from == S::Translating)
                       ? std::optional(S::Stopping)
                       : std::nullopt;
        case Kind::Partial:
            return from == S::Listening ? std::optional(S::Listening) : std::nullopt;
        case Kind::Final:
            // A sentence may be finalised while another is still being translated; the state then
            // stays Translating.
            return (from == S::Listening || from == S::Translating) ? std::optional(S::Translating)
                                                                    : std::nullopt;
        case Kind::Translated:
            return from == S::Translating ? std::optional(S::Listening) : std::nullopt;
        }
        return std::nullopt;
    };
    for (auto from : states) {
        for (auto kind : kinds) {
            // Each of the 48 pairs gets a fresh pipeline, so one event can't influence the next.
            auto pipeline = in_state(from);
            auto result = pipeline.apply(event_of(kind));
            auto want = expected(from, kind);
            SCOPED_TRACE(std::string(to_string(from)) + " + " +
                         std::string(describe(event_of(kind))));
            if (want) {
                ASSERT_TRUE(result.has_value());
                EXPECT_EQ(*result, *want);
                EXPECT_EQ(pipeline.state, *want);
            } else {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(pipeline.state, from);
            }
        }
    }
}

TEST(Pipeline, IllegalEventIsRefusedWithItsText) {
    Pipeline pipeline;
    auto result = pipeline.apply(PipelineEvent::connected());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "状态 idle 下不接受事件 Connected：非法转移 idle → Connected");
    EXPECT_EQ(result.error().event, "Connected");
    EXPECT_EQ(pipeline.state, S::Idle);
}

// The partial text takes id 0, and the finished sentence takes a new id, 1, instead of reusing it,
// which leaves next_id at 2. Final clears current, and the translation is then attached to the
// stored item.
TEST(Pipeline, SentenceLifecycleNumbersSegments) {
    Pipeline pipeline;
    ASSERT_TRUE(pipeline.apply(PipelineEvent::start()));
    ASSERT_TRUE(pipeline.apply(PipelineEvent::connected()));
    ASSERT_TRUE(pipeline.apply(PipelineEvent::partial("你")));
    ASSERT_TRUE(pipeline.current.has_value());
    EXPECT_EQ(pipeline.current->id, 0U);
    ASSERT_TRUE(pipeline.apply(PipelineEvent::final_("你好")));
    EXPECT_FALSE(pipeline.current.has_value());
    ASSERT_TRUE(pipeline.apply(PipelineEvent::translated("xin chào")));

    EXPECT_EQ(pipeline.state, S::Listening);
    ASSERT_EQ(pipeline.items.size(), 1U);
    EXPECT_EQ(pipeline.items[0], TranscriptItem::final_(1, "你好", "xin chào"));
    EXPECT_EQ(pipeline.next_id, 2U);
}

TEST(Pipeline, FailureThenRestartBeginsAfresh) {
    Pipeline pipeline;
    ASSERT_TRUE(pipeline.apply(PipelineEvent::start()));
    ASSERT_TRUE(pipeline.apply(PipelineEvent::connected()));
    ASSERT_TRUE(pipeline.apply(PipelineEvent::final_("a")));
    ASSERT_TRUE(pipeline.apply(PipelineEvent::stop()));
    // The failure arrives while the pipeline is already stopping, and must still end in Error with
    // its text kept.
    ASSERT_TRUE(pipeline.apply(PipelineEvent::failed("断开")));
    EXPECT_EQ(pipeline.state, S::Error);
    EXPECT_EQ(pipeline.error, "断开");

    // Restarting from Error, with no Reset in between, drops the old items and the error and
    // begins numbering at 0 again.
    ASSERT_TRUE(pipeline.apply(PipelineEvent::start()));
    EXPECT_TRUE(pipeline.items.empty());
    EXPECT_FALSE(pipeline.error.has_value());
    EXPECT_EQ(pipeline.next_id, 0U);
}

// With no item to attach the translation to, the text is dropped and the event still succeeds.
TEST(Pipeline, TranslatedWithoutItemsOnlyMovesState) {
    auto pipeline = in_state(S::Translating);
    ASSERT_TRUE(pipeline.apply(PipelineEvent::translated("x")));
    EXPECT_TRUE(pipeline.items.empty());
    EXPECT_EQ(pipeline.state, S::Listening);
}

} // namespace
} // namespace parlox
