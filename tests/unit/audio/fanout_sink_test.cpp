/*
 * Checks how FanoutSink spreads each call over several sinks and what it does when one of them
 * fails. A test adds RecordingSink objects to the fixture, sets their failures, and then calls
 * build(), which hands them all to the fan-out. The sinks write into one shared Log, so its
 * entries show both which sinks were reached and in what order. Writing and finishing stop at the
 * first failure, whereas closing goes on to the last sink.
 */
#include "parlox/audio/fanout_sink.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace parlox {
namespace {

using test::run_task;

// Records what reaches it into a log shared by all sinks of a test, so order shows.
struct Log {
    std::vector<std::string> entries;
    // Counted by the sink destructors, which shows whether the sinks were released.
    int destroyed = 0;
};

class RecordingSink final : public AudioSink {
public:
    RecordingSink(std::string name, std::uint32_t rate, std::shared_ptr<Log> log)
        : m_name(std::move(name)), m_rate(rate), m_log(std::move(log)) {}
    ~RecordingSink() override { ++m_log->destroyed; }

    // The failing_ setters return the sink itself so that they can be chained onto add().
    RecordingSink& failing_write() {
        m_fail_write = true;
        return *this;
    }
    RecordingSink& failing_finish() {
        m_fail_finish = true;
        return *this;
    }
    RecordingSink& failing_close() {
        m_fail_close = true;
        return *this;
    }

    std::uint32_t sample_rate() const override { return m_rate; }

    Task<Status> write(std::span<const std::int16_t> samples) override {
        // The entry is made before the failure is returned, so a failing call still shows in the
        // log.
        m_log->entries.push_back(m_name + " write " + std::to_string(samples.size()));
        if (m_fail_write)
            co_return fail(m_name + " 写入失败");
        co_return Status{};
    }

    Task<Status> finish_playback() override {
        m_log->entries.push_back(m_name + " finish");
        if (m_fail_finish)
            co_return fail(m_name + " 播放失败");
        co_return Status{};
    }

    Task<Status> close() override {
        m_log->entries.push_back(m_name + " close");
        if (m_fail_close)
            co_return fail(m_name + " 关闭失败");
        co_return Status{};
    }

private:
    std::string m_name;
    std::uint32_t m_rate;
    std::shared_ptr<Log> m_log;
    bool m_fail_write = false;
    bool m_fail_finish = false;
    bool m_fail_close = false;
};

class FanoutSinkTest : public ::testing::Test {
protected:
    RecordingSink& add(std::string name, std::uint32_t rate = 48000) {
        auto sink = std::make_unique<RecordingSink>(std::move(name), rate, m_log);
        // The reference stays good after the move because only the pointer moves, not the sink. It
        // lasts until the owner of the sinks destroys them.
        auto& ref = *sink;
        m_sinks.push_back(std::move(sink));
        return ref;
    }

    FanoutSink build() {
        auto fanout = FanoutSink::create(std::move(m_sinks));
        EXPECT_TRUE(fanout.has_value());
        return std::move(*fanout);
    }

    std::vector<std::string> const& log() const { return m_log->entries; }

    // Shared with each sink, whose destructor still writes to it, whichever of fixture and sink
    // goes first.
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
    std::vector<std::unique_ptr<AudioSink>> m_sinks;
};

// With no sink to take a rate from, 48000 is the fallback, and writing and closing succeed with
// nothing to do.
TEST_F(FanoutSinkTest, WithoutSinksRunsAt48000AndSucceeds) {
    auto fanout = build();
    EXPECT_EQ(fanout.sample_rate(), 48000u);
    std::vector<std::int16_t> const samples = {1, 2, 3};
    EXPECT_TRUE(run_task(fanout.write(samples)));
    EXPECT_TRUE(run_task(fanout.close()));
}

TEST_F(FanoutSinkTest, SharesTheFirstSinksRate) {
    add("a", 44100);
    add("b", 44100);
    EXPECT_EQ(build().sample_rate(), 44100u);
}

TEST_F(FanoutSinkTest, RefusesMixedRatesAndReleasesTheSinks) {
    add("a", 48000);
    add("b", 44100);
    add("c", 16000);
    auto fanout = FanoutSink::create(std::move(m_sinks));
    ASSERT_FALSE(fanout);
    // The message names the first differing rate and then the rate of the first sink; 16000 from
    // "c" does not appear.
    EXPECT_EQ(fanout.error(), "并行输出的采样率不一致：44100 vs 48000");
    // All three are gone although creation failed, including "c", which comes after the mismatch.
    EXPECT_EQ(m_log->destroyed, 3);
}

TEST_F(FanoutSinkTest, WriteStopsAtTheFirstFailingSink) {
    add("a");
    add("b").failing_write();
    add("c");
    auto fanout = build();
    std::vector<std::int16_t> const samples(160, 7);
    auto status = run_task(fanout.write(samples));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "b 写入失败");
    // The missing "c" entry proves that the block went no further than the failing sink.
    EXPECT_EQ(log(), (std::vector<std::string>{"a write 160", "b write 160"}));
}

TEST_F(FanoutSinkTest, CloseReachesEverySinkAndKeepsTheLastFailure) {
    struct Case {
        std::vector<bool> failing;
        std::optional<std::string> error;
    };
    // The last failure wins, not the last result: when "a" and "b" fail and "c" succeeds, the
    // error is still that of "b".
    std::vector<Case> const cases = {
        {{false, false, false}, std::nullopt},
        {{false, true, false}, "b 关闭失败"},
        {{true, false, true}, "c 关闭失败"},
        {{true, true, false}, "b 关闭失败"},
    };
    for (auto const& c : cases) {
        // The cases share one fixture, so entries of the previous case would otherwise spoil the
        // exact comparison.
        m_log->entries.clear();
        std::string const names = "abc";
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto& sink = add(std::string(1, names[i]));
            if (c.failing[i])
                sink.failing_close();
        }
        auto fanout = build();
        auto status = run_task(fanout.close());
        EXPECT_EQ(log(), (std::vector<std::string>{"a close", "b close", "c close"}));
        if (c.error) {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), *c.error);
        } else {
            EXPECT_TRUE(status);
        }
        // build() has moved the sinks out; clearing gives the next case an empty vector whatever
        // the move left behind.
        m_sinks.clear();
    }
}

// A speaker behind the fan-out must get to play out its queue before the session closes it.
TEST_F(FanoutSinkTest, FinishPlaybackWaitsForEachSinkAndStopsAtAFailure) {
    add("a");
    add("b").failing_finish();
    add("c");
    auto fanout = build();
    auto finished = run_task(fanout.finish_playback());
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "b 播放失败");
    // Unlike close(), finishing does not go on past the failure, so "c" is not asked to finish.
    EXPECT_EQ(log(), (std::vector<std::string>{"a finish", "b finish"}));
}

} // namespace
} // namespace parlox
