/*
 * Checks the samples of the test tone and how playing it ends: the sink is written, played out and
 * closed, and the conversation's notice then holds either the success text or the first error.
 */
#include "parlox/studio/test_tone.hpp"

#include "parlox/fakes/fake_audio_system.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace parlox::studio {
namespace {

using namespace std::chrono_literals;

TEST(TestTone, OneSecondAt440Hz) {
    for (std::uint32_t rate : {44100U, 48000U}) {
        auto tone = test_tone(rate);
        ASSERT_EQ(tone.size(), rate);
        // Index 0 is zero for any sine, so checking starts at 1. At 48000 Hz that sample is 3000 *
        // sin(0.0576), about 172.7.
        for (std::size_t i : {std::size_t{1}, std::size_t{rate / 4}, std::size_t{rate - 1}}) {
            auto expected =
                3000.0 * std::sin(static_cast<double>(i) * 2 * std::numbers::pi * 440.0 / rate);
            // A tolerance of one allows for the conversion to whole samples, whether it rounds or
            // truncates.
            EXPECT_NEAR(tone[i], expected, 1.0) << rate << " " << i;
        }
    }
}

// A sink whose writes or close fail on demand.
class FailingSink final : public AudioSink {
public:
    FailingSink(Status write, Status close)
        : m_write(std::move(write)), m_close(std::move(close)) {}
    std::uint32_t sample_rate() const override { return 16000; }
    Task<Status> write(std::span<const std::int16_t>) override { co_return m_write; }
    Task<Status> close() override { co_return m_close; }

private:
    Status m_write;
    Status m_close;
};

std::string notice_after(std::unique_ptr<AudioSink> sink) {
    Runtime runtime(1);
    auto conversation = std::make_shared<SharedConversation>();
    block_on(runtime, play_test_tone(std::move(sink), conversation));
    return conversation->with([](Conversation& state) { return state.notice; });
}

TEST(TestTone, PlaysOutBeforeClosingAndSaysSo) {
    FakeAudioSystem audio({}, {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(notice_after(std::move(*audio.open_speaker("cable"))), "测试音已送至所选播放端。");
    // One second of tone plus at least 100 ms: returning sooner would mean the end was not waited
    // for.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1100ms);
    auto playback = audio.playbacks().at(0);
    EXPECT_EQ(playback.samples, test_tone(48000));
    EXPECT_EQ(playback.calls, (std::vector<std::string>{"write", "finish_playback", "close"}));

    // Both steps fail here, and the write's error is the one shown.
    EXPECT_EQ(notice_after(std::make_unique<FailingSink>(fail("输出线程已退出"), fail("closing"))),
              "输出线程已退出");
    // With a good write, the failure to close replaces the success text.
    EXPECT_EQ(notice_after(std::make_unique<FailingSink>(Status{}, fail("关闭失败"))), "关闭失败");
}

} // namespace
} // namespace parlox::studio
