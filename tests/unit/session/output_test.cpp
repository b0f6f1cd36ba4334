/*
 * Checks how Output turns recogniser text into caption events: which id a line gets, when it
 * closes and what text it carries. The fixture calls Output directly, without a session runner,
 * and reads back what reached a CollectingObserver. One test covers how a refused state change is
 * reported.
 */
#include "output.hpp"
#include "parlox/audio/null_sink.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

struct Captions : ::testing::Test {
    std::shared_ptr<CollectingObserver> observer = std::make_shared<CollectingObserver>();
    // Stays below observer, which its initialiser reads. Each test gets a fresh fixture, so the
    // ids start at 1 again.
    Output output{SessionConfig{.role = "peer"},
                  observer,
                  nullptr,
                  nullptr,
                  *SincResampler::create(24000, 48000, 1),
                  std::make_unique<NullSink>()};

    std::vector<SessionEvent::Caption> captions() const {
        std::vector<SessionEvent::Caption> result;
        for (auto& event : observer->events()) {
            if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value)) {
                result.push_back(*caption);
            }
        }
        return result;
    }
};

// Each partial is the recogniser's whole hypothesis: it replaces the line's text, also
// when it revises what came before.
TEST_F(Captions, EachHypothesisReplacesTheOpenLinesText) {
    output.partial_caption("今");
    output.partial_caption("今天我们");
    output.partial_caption("今天我门");
    output.partial_caption("今天我们用");
    auto lines = captions();
    ASSERT_EQ(lines.size(), 4U);
    std::vector<std::string> texts;
    for (auto& line : lines) {
        // All four revisions keep one id, which tells a reader of the events to overwrite the line
        // and not add another.
        EXPECT_EQ(line.id, 1U);
        EXPECT_FALSE(line.is_final);
        EXPECT_EQ(line.role, "peer");
        EXPECT_TRUE(line.translated_text.empty());
        texts.push_back(line.source_text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"今", "今天我们", "今天我门", "今天我们用"}));
}

// The ids run 1, 1, 2, 3: the first final closes the line its partial opened, the second finds
// none open and uses up 2 by itself, and the last partial opens 3.
TEST_F(Captions, FinalClosesTheOpenLineOrTakesAFreshId) {
    output.partial_caption("你");
    output.final_caption("你好", "xin chào");
    output.final_caption("再见", "tạm biệt"); // no open line
    output.partial_caption("x");              // opens the line after it

    auto lines = captions();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[1].id, 1U);
    EXPECT_TRUE(lines[1].is_final);
    EXPECT_EQ(lines[1].translated_text, "xin chào");
    EXPECT_EQ(lines[2].id, 2U);
    EXPECT_EQ(lines[3].id, 3U);
    EXPECT_EQ(lines[3].source_text, "x"); // the closed line's text is not carried over
    EXPECT_EQ(output.open_caption, 3U);
}

TEST_F(Captions, IllegalTransitionStillReportsTheState) {
    // The state stays Idle, and one event still goes out with it.
    output.advance(PipelineEvent::connected()); // illegal from idle
    auto events = observer->events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], (SessionEvent{SessionEvent::State{PipelineState::Idle}}));
}

} // namespace
} // namespace parlox
