// The audio pipe's frames and queue, and the sink that feeds it.

#include "parlox/audio/obs_pipe.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace parlox {
namespace {

using test::run_task;
using Bytes = std::vector<std::uint8_t>;

// Fields are little-endian: 48000 is 0xBB80 and appears as 80 BB 00 00. The header takes 20 bytes
// and its last field counts payload bytes, not samples, so three samples give 6 and a 26-byte
// frame.
TEST(ObsFrame, AudioFrameIsByteExact) {
    std::vector<std::int16_t> samples{1, -2, 0x1234};
    auto frame = encode_obs_frame(48000, ObsFrameKind::Audio, samples);
    Bytes expected{0x41, 0x56, 0x4D, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x01,
                   0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12};
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(decode_obs_frame_header(frame), (ObsFrameHeader{obs_frame_magic, 1, 48000, 1, 1, 6}));
}

TEST(ObsFrame, EndOfStreamHasOnlyAHeader) {
    auto frame = encode_obs_frame(24000, ObsFrameKind::EndOfStream, {});
    ASSERT_EQ(frame.size(), obs_frame_header_size);
    EXPECT_EQ(decode_obs_frame_header(frame), (ObsFrameHeader{obs_frame_magic, 1, 24000, 1, 2, 0}));
    // One byte short of the 20-byte header must give no header, not a partly filled one.
    EXPECT_EQ(decode_obs_frame_header(std::span(frame).first(19)), std::nullopt);
}

Bytes frame_of(std::size_t size, std::uint8_t tag) {
    return Bytes(size, tag);
}

TEST(AudioQueue, DropsTheOldestFramesBeyondTheBudget) {
    AudioQueue queue;
    for (std::uint8_t tag = 0; tag < 4; ++tag)
        queue.push(frame_of(60000, tag));
    // 4 x 60000 > 192000: the first frame made room for the fourth.
    EXPECT_EQ(queue.dropped(), 1u);
    EXPECT_EQ(queue.queued_bytes(), 180000u);
    auto first = run_task(queue.pop());
    ASSERT_TRUE(first);
    // Tag 0 was the frame dropped, so the reader resumes at tag 1.
    EXPECT_EQ(first->front(), 1);
    EXPECT_EQ(queue.queued_bytes(), 120000u);
}

TEST(AudioQueue, OversizedFrameIsKeptAlone) {
    AudioQueue queue;
    queue.push(frame_of(100, 1));
    queue.push(frame_of(100, 2));
    // No amount of dropping brings this frame within the budget, so the queue empties itself of
    // older frames and then exceeds the limit by one byte.
    queue.push(frame_of(AudioQueue::max_bytes + 1, 3));
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.queued_bytes(), AudioQueue::max_bytes + 1);
}

TEST(AudioQueue, ClearKeepsTheDropCountAndCloseEndsTheReader) {
    AudioQueue queue;
    queue.push(frame_of(150000, 1));
    queue.push(frame_of(150000, 2));
    // The second push already dropped the first frame, as 300000 bytes exceed the budget. Clearing
    // discards the other one without counting it as dropped.
    queue.clear();
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(queue.dropped(), 1u);
    queue.close();
    // A push after close is ignored, so the reader gets the end marker and not this frame.
    queue.push(frame_of(10, 3));
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(run_task(queue.pop()), std::nullopt);
}

TEST(AudioQueue, ReaderWaitsForAFramePushedFromAnotherThread) {
    AudioQueue queue;
    std::thread pusher([&] {
        // The delay makes it likely that the pop below starts on an empty queue and has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.push(frame_of(30, 7));
    });
    auto frame = run_task(queue.pop());
    // Join before the assertion: a failed ASSERT returns at once, and destroying a joinable thread
    // ends the process.
    pusher.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 30u);
}

TEST(ObsSink, RefusesAudioWhileNoPluginIsConnected) {
    auto state = std::make_shared<ObsPipeState>();
    ObsSink sink(state, 48000);
    std::vector<std::int16_t> samples{1, 2, 3};
    auto written = run_task(sink.write(samples));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "OBS 译文源连接已断开，请重新连接后开始帕洛。");
    // Closing still succeeds without a connection, but queues no end-of-stream frame.
    EXPECT_TRUE(run_task(sink.close()));
    EXPECT_EQ(state->queue.queued_bytes(), 0u);
}

TEST(ObsSink, FramesAudioAndEndOfStreamForAConnectedPlugin) {
    auto state = std::make_shared<ObsPipeState>();
    state->set_connected(true);
    ObsSink sink(state, 44100);
    // An empty write succeeds without queueing a frame, so the first frame popped below is the
    // real audio.
    EXPECT_TRUE(run_task(sink.write({})));
    EXPECT_EQ(state->queue.queued_bytes(), 0u);
    std::vector<std::int16_t> samples{5, 6};
    EXPECT_TRUE(run_task(sink.write(samples)));
    EXPECT_TRUE(run_task(sink.close()));
    EXPECT_EQ(run_task(state->queue.pop()), encode_obs_frame(44100, ObsFrameKind::Audio, samples));
    EXPECT_EQ(run_task(state->queue.pop()), encode_obs_frame(44100, ObsFrameKind::EndOfStream, {}));
}

} // namespace
} // namespace parlox
