/*
 * Synthesises one second of a sine tone, plays it through an output and leaves the outcome as a
 * notice in the shared conversation. The order is write, finish playback, wait, close. When the
 * write fails only finish_playback() is skipped, so the output is still closed and the notice
 * still set.
 */
#include "parlox/studio/test_tone.hpp"

#include "parlox/runtime/time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

namespace parlox::studio {

namespace {

constexpr double tone_hz = 440.0;
constexpr double amplitude = 3000.0;
constexpr auto shortest_play = std::chrono::milliseconds(1100);

} // namespace

std::vector<std::int16_t> test_tone(std::uint32_t sample_rate) {
    // As many samples as the rate make one second; a rate of 0 gives an empty tone and never
    // reaches the division.
    std::vector<std::int16_t> samples(sample_rate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto value = amplitude * std::sin(static_cast<double>(i) * 2.0 * std::numbers::pi *
                                          tone_hz / static_cast<double>(sample_rate));
        // Casting a double outside the 16-bit range is undefined, so the clamp keeps a larger
        // amplitude valid.
        samples[i] = static_cast<std::int16_t>(
            std::clamp(value, double{std::numeric_limits<std::int16_t>::min()},
                       double{std::numeric_limits<std::int16_t>::max()}));
    }
    return samples;
}

Task<void> play_test_tone(std::unique_ptr<AudioSink> output,
                          std::shared_ptr<SharedConversation> conversation) {
    const auto started = std::chrono::steady_clock::now();
    auto tone = test_tone(output->sample_rate());
    auto played = co_await output->write(tone);
    // Closing discards what the output still holds, and a server may hold more than a
    // second: let it play out first.
    if (played)
        played = co_await output->finish_playback();
    // Time already spent counts: 300 ms after the start, 800 ms remain.
    if (auto rest = shortest_play - (std::chrono::steady_clock::now() - started);
        rest > Duration::zero())
        co_await sleep_for(rest);
    auto closed = co_await output->close();
    conversation->with([&](Conversation& state) {
        if (!played)
            state.notice = std::move(played.error());
        else if (!closed)
            state.notice = std::move(closed.error());
        else
            state.notice = "测试音已送至所选播放端。";
    });
}

} // namespace parlox::studio
