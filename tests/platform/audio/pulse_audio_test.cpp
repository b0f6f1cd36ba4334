// The Linux audio backend against the private PulseAudio server of scripts/test-env.

#include "pulse_support.hpp"

#include "process_audio.hpp"
#include "speaker_sink.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parlox {
namespace {

using namespace parlox::test;

// The flag is set only after the task has finished. A task that ends by throwing leaves it false,
// and its result is dropped either way.
template <typename T> Task<void> run_and_mark(Task<T> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}

// Takes one sample of the flag at the moment it runs, so where it stands in the context's queue
// decides what it sees.
Task<void> look(std::shared_ptr<bool> done, std::shared_ptr<bool> seen_undone) {
    *seen_undone = !*done;
    // Nothing is awaited here, so this statement alone makes the function a coroutine, and the
    // look happens when the context runs it instead of at the call.
    co_return;
}

// Whether a close leaves its run time's thread free while the device thread winds down: on
// a run time of one thread, a task started after the close runs before the close is done.
// A close that joined the device thread there would hold up every other task meanwhile.
template <typename T> bool overtaken_while_closing(Task<T> close) {
    // Only the calling thread runs this context, so a close that blocks leaves nobody to run the
    // second task.
    boost::asio::io_context context;
    auto done = std::make_shared<bool>(false);
    auto overtaken = std::make_shared<bool>(false);
    // The close has to be queued first. Were the look queued ahead of it, the flag would still be
    // false and even a blocking close would seem overtaken.
    boost::asio::co_spawn(context, run_and_mark(std::move(close), done), boost::asio::detached);
    boost::asio::co_spawn(context, look(done, overtaken), boost::asio::detached);
    // No work guard holds the context open, so this returns once both tasks have run out.
    context.run();
    // Both flags are needed: a close that threw would never be marked done, and the look alone
    // would count it as overtaken.
    return *done && *overtaken;
}

// A close that holds the thread is never overtaken. One that waits is, unless the device
// thread happens to end in the instant between the stop and the wait; a few tries tell the
// two apart.
bool overtaken_in_a_few_tries(const std::function<bool()>& open_and_close) {
    // One success settles it, because a blocking close can never produce one. A try whose device
    // did not open returns false too and simply uses up one of the five.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (open_and_close())
            return true;
    }
    return false;
}

// Devices ------------------------------------------------------------------------------------

// The recording side of a virtual cable is an input; what other outputs play is not.
TEST_F(PulseAudio, ListsOutputsThenInputsWithTheCablesRecordingSide) {
    auto devices = list_devices(*m_system);
    ASSERT_TRUE(devices) << devices.error();
    // From the first input on, everything must be an input; an output listed after it fails the
    // check below. With no input at all that check passes on an empty range, and the exact list
    // further down catches it.
    auto first_input =
        std::find_if(devices->begin(), devices->end(), [](const AudioDevice& device) {
            return device.kind == AudioDeviceKind::Capture;
        });
    EXPECT_TRUE(std::all_of(first_input, devices->end(), [](const AudioDevice& device) {
        return device.kind == AudioDeviceKind::Capture;
    }));
    // Other tests may add outputs of their own meanwhile.
    std::erase_if(*devices,
                  [](const AudioDevice& device) { return device.id.starts_with("parlox_test_"); });
    // ElementsAre compares order as well as content, so the outputs must come in this sequence.
    // The last member is true for both sides of the cable and false for the ordinary devices.
    EXPECT_THAT(
        *devices,
        testing::ElementsAre(
            AudioDevice{"parlox_speakers", "Built-in Speakers", AudioDeviceKind::Render, false},
            AudioDevice{"parlox_cable", "CABLE Input (VB-Audio Virtual Cable)",
                        AudioDeviceKind::Render, true},
            AudioDevice{"parlox_mic_feed", "Parlox Test Microphone Feed", AudioDeviceKind::Render,
                        false},
            AudioDevice{"parlox_cable.monitor", "Monitor of CABLE Input (VB-Audio Virtual Cable)",
                        AudioDeviceKind::Capture, true},
            AudioDevice{"parlox_mic", "Parlox Test Microphone", AudioDeviceKind::Capture, false}));
    // The search must return both ends of the cable, the output first and its monitor second.
    auto cables = find_virtual_cables(*m_system);
    ASSERT_TRUE(cables);
    std::erase_if(*cables,
                  [](const AudioDevice& device) { return device.id.starts_with("parlox_test_"); });
    EXPECT_THAT(*cables,
                testing::ElementsAre(testing::Field(&AudioDevice::id, "parlox_cable"),
                                     testing::Field(&AudioDevice::id, "parlox_cable.monitor")));
}

// Microphone ---------------------------------------------------------------------------------

TEST_F(PulseAudio, DefaultInputRecordsMonoAtItsOwnRate) {
    // The tone goes into the feed that the test microphone hears, and the player must stay alive
    // while the samples are collected.
    auto tone = player(440, "parlox_mic_feed");
    auto mic = m_system->open_microphone(std::nullopt, make_stop_flag());
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->sample_rate(), 44100u) << "the test input is 44100 Hz stereo";
    EXPECT_EQ((*mic)->channels(), 1u);
    auto heard = audible(**mic, 0.5);
    // Half a second at 44100 Hz is 22050 samples, the least that the next check accepts.
    ASSERT_GE(heard.size(), 22050u);
    EXPECT_NEAR(pitch(heard, 44100), 440, 10);
    EXPECT_GT(rms(heard), 0.15f);
    run_task((*mic)->close());
}

TEST_F(PulseAudio, UnknownInputIsNotFound) {
    auto mic = MicSource::open("parlox_no_such_input");
    ASSERT_FALSE(mic);
    // The part after the colon is PulseAudio's own text for a name it does not know.
    EXPECT_EQ(mic.error(), "找不到采集设备：No such entity");
}

TEST_F(PulseAudio, InputStoppedBeforeOpeningEndsAtOnce) {
    // The flag is already set when the device is opened. Opening must still succeed and report the
    // real rate; only the stream is over.
    auto stop = make_stop_flag();
    stop->store(true);
    auto mic = MicSource::open_until("parlox_mic", stop);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->sample_rate(), 44100u);
    // Two layers of optional come back: the outer one is empty on a timeout, the inner one at the
    // end of the stream. The checks below tell these apart.
    auto block = within(5000ms, (*mic)->next_block());
    ASSERT_TRUE(block) << "the stream must end, not wait";
    EXPECT_EQ(*block, std::nullopt);
}

TEST_F(PulseAudio, ExternalStopEndsTheStreamAfterWhatWasQueued) {
    auto stop = make_stop_flag();
    auto mic = MicSource::open_until(std::nullopt, stop);
    ASSERT_TRUE(mic) << mic.error();
    // A first block proves that capture is running, so the stop below ends a live stream and not
    // one that never began.
    ASSERT_TRUE(within(5000ms, (*mic)->next_block()).value());
    stop->store(true);
    std::size_t blocks = 0;
    // The count is bounded so that a stream which keeps delivering after the stop fails here
    // instead of looping for ever. A timeout also ends the test, since value() throws on an empty
    // optional.
    while (within(5000ms, (*mic)->next_block()).value())
        ASSERT_LE(++blocks, device_queue_blocks + 2);
}

TEST_F(PulseAudio, CloseJoinsTheThreadAndLeavesQueuedBlocks) {
    auto mic = MicSource::open(std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    // An idle input may take a while to deliver its first packet.
    ASSERT_TRUE(within(10000ms, (*mic)->next_block()).value());
    // Blocks pile up unread during this pause, which gives the close something to leave behind.
    std::this_thread::sleep_for(300ms);
    run_task((*mic)->close());
    std::size_t blocks = 0;
    // Nothing waits any more: every call answers from the queue or reports the end.
    while (within(1000ms, (*mic)->next_block()).value())
        ++blocks;
    // At least one block must survive the close, and the next check allows no more than the queue
    // can hold.
    EXPECT_GT(blocks, 0u);
    EXPECT_LE(blocks, device_queue_blocks);
}

TEST_F(PulseAudio, DroppingAnOpenInputStopsItsThread) {
    auto mic = MicSource::open(std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    // This destroys the source without a close, so the destructor has to end the thread by itself.
    mic->reset();
    SUCCEED() << "the destructor joined the capture thread";
}

TEST_F(PulseAudio, ClosingADeviceLeavesTheRunTimeThreadFree) {
    // Every try opens a device of its own. A failed open makes the lambda return false, so five of
    // them fail the test.
    EXPECT_TRUE(overtaken_in_a_few_tries([] {
        auto mic = MicSource::open(std::nullopt);
        return mic && overtaken_while_closing((*mic)->close());
    }));
    EXPECT_TRUE(overtaken_in_a_few_tries([] {
        auto speaker = SpeakerSink::open("parlox_speakers");
        return speaker && overtaken_while_closing((*speaker)->close());
    }));
    // A silent application: its capture thread waits 80 ms at a time for sound.
    Child silent({"sleep", "30"});
    EXPECT_TRUE(overtaken_in_a_few_tries([&] {
        auto capture = m_system->open_app(silent.app_id());
        return capture && overtaken_while_closing(capture->source->close());
    }));
}

// Speaker and virtual microphone -------------------------------------------------------------

TEST_F(PulseAudio, VirtualMicPlaysIntoTheCableUntilFinished) {
    // The shared cable is opened only to check its rate and is closed unused; the sound goes
    // through a cable of the test's own, away from other players.
    auto sink = open_virtual_mic(*m_system, "parlox_cable");
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ((*sink)->sample_rate(), 48000u) << "the test cable runs at 48000 Hz";
    EXPECT_TRUE(run_task((*sink)->close()));

    TestOutput cable;
    ASSERT_TRUE(cable.loaded());
    auto monitor = MicSource::open(cable.monitor());
    ASSERT_TRUE(monitor) << monitor.error();
    // The cable's recording side is read while the speech plays, as a meeting app would.
    std::vector<std::int16_t> heard;
    // Listening starts before the output is opened, so the beginning of the speech is not missed.
    std::thread listener([&] { heard = audible(**monitor, 0.8); });
    sink = open_virtual_mic(*m_system, cable.name);
    ASSERT_TRUE(sink) << sink.error();

    // One second at 48000 Hz, filled with a 660 Hz sine whose peak of 9830 is about 0.3 of full
    // scale.
    std::vector<std::int16_t> speech(48000);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<std::int16_t>(
            9830.0 * std::sin(2 * std::numbers::pi * 660 * static_cast<double>(i) / 48000.0));
    // An empty write must succeed and leave the output usable for the writes that follow.
    EXPECT_TRUE(run_task((*sink)->write({})));
    for (std::size_t at = 0; at < speech.size(); at += 4800)
        ASSERT_TRUE(run_task((*sink)->write(std::span(speech).subspan(at, 4800))));
    // From here on the output takes no more samples: the write of ten below must be refused, while
    // the close at the end still succeeds.
    ASSERT_TRUE(run_task((*sink)->finish_playback()));
    auto later = run_task((*sink)->write(std::span(speech).first(10)));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "输出汇已关闭");

    // The join must come before the samples are looked at, because the listener thread writes
    // them. The least count is 0.8 s at 48000 Hz, which is 38400.
    listener.join();
    ASSERT_GE(heard.size(), 38400u);
    EXPECT_NEAR(pitch(heard, 48000), 660, 10);
    EXPECT_TRUE(run_task((*sink)->close()));
}

TEST_F(PulseAudio, OrdinaryOutputIsNoVirtualMic) {
    auto refused = open_virtual_mic(*m_system, "parlox_speakers");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。");
    // The same kind of output is acceptable as a plain speaker; it is only the virtual microphone
    // that insists on a cable.
    auto speakers = m_system->open_speaker(std::nullopt);
    ASSERT_TRUE(speakers) << speakers.error();
    EXPECT_EQ((*speakers)->sample_rate(), 44100u);
    auto unknown = SpeakerSink::open("parlox_no_such_output");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "找不到播放设备：No such entity");
}

TEST_F(PulseAudio, CloseCutsLongSpeechShort) {
    TestOutput cable;
    ASSERT_TRUE(cable.loaded());
    auto sink = SpeakerSink::open(cable.name);
    ASSERT_TRUE(sink) << sink.error();
    // 960000 samples of a constant non-zero value, so any remainder still playing after the close
    // would show up in the level measured at the end.
    std::vector<std::int16_t> speech(48000 * 20, 8000);
    ASSERT_TRUE(run_task((*sink)->write(speech)));
    // Gives playback time to begin, so the close interrupts speech that is under way.
    std::this_thread::sleep_for(200ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_task((*sink)->close()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "20 s of speech must not play out";

    // The monitor is opened only after the close, so what it records is what the cable still
    // plays: 24000 samples, half a second at 48000 Hz.
    auto monitor = MicSource::open(cable.monitor());
    ASSERT_TRUE(monitor) << monitor.error();
    std::vector<std::int16_t> after;
    while (after.size() < 24000) {
        auto block = within(5000ms, (*monitor)->next_block());
        ASSERT_TRUE(block && *block);
        auto samples = bytes_to_pcm(**block);
        after.insert(after.end(), samples.begin(), samples.end());
    }
    // The comparison with zero is exact, since a single non-zero sample would mean that something
    // was still playing.
    EXPECT_EQ(rms(after), 0.0f) << "the rest of the speech was discarded";
}

TEST_F(PulseAudio, WritesFailOnceTheOutputStreamIsGone) {
    TestOutput cable;
    ASSERT_TRUE(cable.loaded());
    auto sink = SpeakerSink::open(cable.name);
    ASSERT_TRUE(sink) << sink.error();
    // The count confirms that the sink had exactly one stream on this cable and that it was the
    // one removed.
    ASSERT_EQ(cable.kill_streams(), 1u);

    // A write soon after the loss may still be accepted, so the block is sent again until one
    // fails; the status kept is that of the failing write.
    std::vector<std::int16_t> speech(4800, 1000);
    Status written;
    EXPECT_TRUE(eventually([&] {
        written = run_task((*sink)->write(speech));
        return !written;
    }));
    EXPECT_EQ(written, fail("输出线程已退出"));
}

// Applications -------------------------------------------------------------------------------

TEST_F(PulseAudio, ListsPlayingApplicationsAndCapturesOnlyTheChosenOne) {
    // Both tones go to the same output, so a capture of the whole output would contain the two of
    // them. The power comparison below depends on this.
    auto chosen = player(500, "parlox_speakers");
    auto other = player(1200, "parlox_speakers");
    // This program plays too, and must still not be offered.
    auto own = SpeakerSink::open("parlox_speakers");
    ASSERT_TRUE(own) << own.error();
    std::vector<App> apps;
    // Players of other tests may be listed as well.
    EXPECT_TRUE(eventually([&] {
        // A failed listing counts as an empty one and is asked for again, up to the limit of the
        // wait.
        apps = m_system->list_apps().value_or(std::vector<App>{});
        return testing::Value(apps, testing::IsSupersetOf({App{chosen.app_id(), "pacat"},
                                                           App{other.app_id(), "pacat"}}));
    }));
    // An id starts with the process id and a dash, so 1234-5678 is compared as 1234. No entry may
    // carry the number of this test process.
    for (const auto& app : apps)
        EXPECT_NE(app.id.substr(0, app.id.find('-')), std::to_string(::getpid()));

    auto capture = m_system->open_app(chosen.app_id());
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->source->sample_rate(), 16000u);
    EXPECT_EQ(capture->source->channels(), 1u);
    auto heard = audible(*capture->source, 1.0);
    ASSERT_GE(heard.size(), 16000u);
    EXPECT_NEAR(pitch(heard, 16000), 500, 10);
    // The chosen tone must have a hundred times the power of the other, which is 20 dB.
    EXPECT_GT(power_at(heard, 500, 16000), 100 * power_at(heard, 1200, 16000));

    // A close by the listener ends the capture with a success status, unlike the exit or the
    // backlog in the tests below, which carry an error.
    run_task(capture->source->close());
    EXPECT_EQ(within(5000ms, capture->ended.wait()), std::optional(Status{}));
}

// paplay is a link to pacat; the user started paplay and knows it by that name.
TEST_F(PulseAudio, ApplicationsAreNamedAsTheyWereStarted) {
    auto file = tone_file(600, 16000, 30);
    // Started through the link, the process must be listed exactly once and as paplay, not under
    // the name of the program the link leads to.
    Child linked({"paplay", "--raw", "--rate=16000", "--channels=1", "--format=s16le",
                  "--device=parlox_speakers", file.string()},
                 file);
    EXPECT_TRUE(eventually([&] {
        auto apps = m_system->list_apps().value_or(std::vector<App>{});
        return std::ranges::count(apps, App{linked.app_id(), "paplay"}) == 1;
    }));
}

TEST_F(PulseAudio, FollowsChildProcessesThatStartPlayingLater) {
    auto file = tone_file(1000, 16000, 30);
    // The trailing true keeps the shell from replacing itself with pacat as its last command, so
    // the sound really comes from a child process.
    Child shell({"sh", "-c",
                 "sleep 0.5; pacat --raw --rate=16000 --channels=1 --format=s16le "
                 "--device=parlox_speakers " +
                     file.string() + "; true"});
    // The capture is opened on the shell, which plays nothing itself, normally before its child
    // has started.
    auto capture = m_system->open_app(shell.app_id());
    ASSERT_TRUE(capture) << capture.error();
    auto heard = audible(*capture->source, 0.5);
    ASSERT_GE(heard.size(), 8000u);
    EXPECT_NEAR(pitch(heard, 16000), 1000, 15);
}

TEST_F(PulseAudio, ExitOfTheApplicationEndsTheCapture) {
    auto tone = player(700, "parlox_speakers");
    auto capture = m_system->open_app(tone.app_id());
    ASSERT_TRUE(capture) << capture.error();
    tone.kill();
    // Blocks captured before the exit are read away until the stream reports its end; a wait of
    // over 5 s for one makes value() throw.
    while (within(5000ms, capture->source->next_block()).value()) {
    }
    EXPECT_EQ(within(5000ms, capture->ended.wait()),
              std::optional(Status(fail("收听的应用已退出。"))));
}

TEST_F(PulseAudio, ReaderFallingBehindEndsTheCapture) {
    auto tone = player(700, "parlox_speakers");
    // The source is held but never read, so the overflow has to be reported through the ended
    // signal.
    auto capture = m_system->open_app(tone.app_id());
    ASSERT_TRUE(capture) << capture.error();
    // Nobody reads: 64 blocks fill up within a second or so of sound.
    EXPECT_EQ(within(20000ms, capture->ended.wait()),
              std::optional(Status(fail("听译处理积压，请重新开始。"))));
}

TEST_F(PulseAudio, StaleOrVanishedApplicationIdsAreRefused) {
    auto tone = player(700, "parlox_speakers");
    auto stat = read_process_stat(tone.pid()).value();
    // The id pairs the same process number with a start time one higher, as an id from another
    // life of that number would. The differing start time alone must get it refused.
    auto restarted = m_system->open_app(format_app_id(tone.pid(), stat.start_time + 1));
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), "应用已重新启动，请刷新后重新选择");

    // The id is taken while the process still runs. After the kill it is well formed but names
    // nobody, which must give a different message from a restart.
    auto id = tone.app_id();
    tone.kill();
    auto gone = m_system->open_app(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "应用已退出或不可访问");
}

} // namespace
} // namespace parlox
