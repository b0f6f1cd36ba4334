// The conversation's change signal: what wakes a subscriber and what it is handed.

#include "parlox/studio/conversation.hpp"

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace parlox::studio {
namespace {

using namespace std::chrono_literals;

// Each test owns one conversation and acts as its subscriber, passing back the version it last
// saw.
class ConversationSignal : public testing::Test {
protected:
    // The captions a subscriber that saw `seen` is handed within `limit`, or nothing.
    std::optional<Captions> next(std::uint64_t seen, Duration limit = 5s) {
        // The timeout turns "was not woken" into an empty result, which the tests can check like
        // any other value.
        return block_on(m_runtime, with_timeout(limit, m_conversation.next_captions(seen)));
    }

    Runtime m_runtime{2};
    SharedConversation m_conversation;
};

TEST_F(ConversationSignal, WakesForLinesAndDraftsOnly) {
    // A subscriber that starts from 0 gets the current captions straight away, though nothing has
    // changed yet.
    auto first = next(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->lines.empty());
    auto seen = first->version;

    // A case is an update and whether it should wake the subscriber; the name only labels
    // failures.
    struct Case {
        const char* name;
        std::function<void(Conversation&)> update;
        bool wakes;
    };
    // The order matters, since the cases share one conversation: the change in place needs the
    // line `typed-1` that the case before it added. Writing an equal draft, or looking up a
    // missing line, must not wake anyone.
    const Case cases[] = {
        {"level", [](Conversation& state) { state.level = 0.5F; }, false},
        {"status", [](Conversation& state) { state.listening = true; }, false},
        {"notice", [](Conversation& state) { state.notice = "测试音已送至所选播放端。"; }, false},
        {"same draft", [](Conversation& state) { state.draft = ""; }, false},
        {"draft", [](Conversation& state) { state.draft = "大家"; }, true},
        {"peer draft", [](Conversation& state) { state.peer_draft = "Hi"; }, true},
        {"new line",
         [](Conversation& state) { state.add_line(LineKind::Typed, {.source = "你好"}); }, true},
        {"line changed in place",
         [](Conversation& state) { state.find_line("typed-1")->target = "Hello"; }, true},
        {"missing line", [](Conversation& state) { (void)state.find_line("typed-9"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_conversation.with(c.update);
        // A case that should wake returns as soon as it does, so its limit can be generous. A
        // silent case uses its limit up in full, hence the short one.
        auto woken = next(seen, c.wakes ? 5s : 50ms);
        EXPECT_EQ(woken.has_value(), c.wakes);
        if (woken)
            seen = woken->version;
    }
    auto captions = m_conversation.captions();
    // No update that should be silent has moved the version, so it still equals the last one
    // handed out.
    EXPECT_EQ(captions.version, seen);
    EXPECT_EQ(captions.draft, "大家");
    EXPECT_EQ(captions.peer_draft, "Hi");
    ASSERT_EQ(captions.lines.size(), 1u);
    EXPECT_EQ(captions.lines[0].target, "Hello");
}

TEST_F(ConversationSignal, AWaitingSubscriberGetsTheChangeMadeMeanwhile) {
    auto seen = m_conversation.captions().version;
    // The task may or may not be waiting yet when the draft changes. Both orders have to deliver
    // it, because the version was taken before the change.
    auto waiting = spawn(m_runtime, m_conversation.next_captions(seen));
    m_conversation.with([](Conversation& state) { state.draft = "再见"; });
    waiting.wait();
    auto captions = waiting.take_result();
    ASSERT_TRUE(captions);
    EXPECT_EQ(captions->draft, "再见");
    EXPECT_NE(captions->version, seen);
}

TEST_F(ConversationSignal, TalkModeChangesWakeItsSubscribers) {
    // A talk mode subscriber passes the mode it knows and is woken once the mode differs.
    auto waiting = spawn(m_runtime, m_conversation.next_talk_mode(TalkMode::Continuous));
    m_conversation.with([](Conversation& state) { state.draft = "draft"; });
    // The draft must not wake it. Only the join is given up after 50 ms; the task goes on waiting
    // and is used again below.
    EXPECT_FALSE(block_on(m_runtime, with_timeout(50ms, waiting.join())));
    m_conversation.with([](Conversation& state) { state.talk_mode = TalkMode::Hold; });
    waiting.wait();
    EXPECT_EQ(waiting.take_result(), TalkMode::Hold);
    EXPECT_EQ(m_conversation.talk_mode(), TalkMode::Hold);
}

} // namespace
} // namespace parlox::studio
