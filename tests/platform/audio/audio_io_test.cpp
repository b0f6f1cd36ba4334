// Audio pieces that need no sound server: pipe frames and queue, device records, application
// ids, the virtual-microphone checks, the stream mixer and /proc parsing.

#include "mic_source.hpp"
#include "process_audio.hpp"
#include "processes.hpp"
#include "speaker_sink.hpp"
#include "stream_mixer.hpp"

#include "parlox/audio/audio_system.hpp"
#include "parlox/audio/obs_pipe.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

extern char** environ;

namespace parlox {
namespace {

using test::run_task;
using Bytes = std::vector<std::uint8_t>;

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
    EXPECT_EQ(first->front(), 1);
    EXPECT_EQ(queue.queued_bytes(), 120000u);
}

TEST(AudioQueue, OversizedFrameIsKeptAlone) {
    AudioQueue queue;
    queue.push(frame_of(100, 1));
    queue.push(frame_of(100, 2));
    queue.push(frame_of(AudioQueue::max_bytes + 1, 3));
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.queued_bytes(), AudioQueue::max_bytes + 1);
}

TEST(AudioQueue, ClearKeepsTheDropCountAndCloseEndsTheReader) {
    AudioQueue queue;
    queue.push(frame_of(150000, 1));
    queue.push(frame_of(150000, 2));
    queue.clear();
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(queue.dropped(), 1u);
    queue.close();
    queue.push(frame_of(10, 3));
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(run_task(queue.pop()), std::nullopt);
}

TEST(AudioQueue, ReaderWaitsForAFramePushedFromAnotherThread) {
    AudioQueue queue;
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.push(frame_of(30, 7));
    });
    auto frame = run_task(queue.pop());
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
    EXPECT_TRUE(run_task(sink.close()));
    EXPECT_EQ(state->queue.queued_bytes(), 0u);
}

TEST(ObsSink, FramesAudioAndEndOfStreamForAConnectedPlugin) {
    auto state = std::make_shared<ObsPipeState>();
    state->set_connected(true);
    ObsSink sink(state, 44100);
    EXPECT_TRUE(run_task(sink.write({})));
    EXPECT_EQ(state->queue.queued_bytes(), 0u);
    std::vector<std::int16_t> samples{5, 6};
    EXPECT_TRUE(run_task(sink.write(samples)));
    EXPECT_TRUE(run_task(sink.close()));
    EXPECT_EQ(run_task(state->queue.pop()), encode_obs_frame(44100, ObsFrameKind::Audio, samples));
    EXPECT_EQ(run_task(state->queue.pop()), encode_obs_frame(44100, ObsFrameKind::EndOfStream, {}));
}

TEST(AudioDevice, JsonKeepsKeyOrderAndReadsBack) {
    AudioDevice device{"parlox_cable", "CABLE Input", AudioDeviceKind::Render, true};
    nlohmann::ordered_json json = device;
    EXPECT_EQ(
        json.dump(),
        R"({"id":"parlox_cable","name":"CABLE Input","kind":"render","isVirtualCable":true})");
    EXPECT_EQ(json.get<AudioDevice>(), device);
    auto capture =
        nlohmann::json::parse(R"({"isVirtualCable":false,"kind":"capture","name":"Mic","id":"m"})");
    EXPECT_EQ(capture.get<AudioDevice>(),
              (AudioDevice{"m", "Mic", AudioDeviceKind::Capture, false}));
    capture["kind"] = "loopback";
    EXPECT_THROW(capture.get<AudioDevice>(), nlohmann::json::exception);
}

TEST(AudioDevice, VirtualCableNames) {
    const std::map<std::string, bool> cases{
        {"CABLE Input (VB-Audio Virtual Cable)", true},
        {"VoiceMeeter Input", true},
        {"Voice Meeter Aux", true},
        {"HDMI Cable Out", true},
        {"VB-Audio Point", true},
        {"Virtual Audio Device", true},
        {"Speakers (Realtek(R) Audio)", false},
        {"Built-in Speakers", false},
        {"", false},
    };
    for (const auto& [name, cable] : cases)
        EXPECT_EQ(looks_like_virtual_cable(name), cable) << name;
}

TEST(AppId, ChosenIdsAreCheckedBeforeAnythingIsOpened) {
    constexpr std::uint32_t own = 4242;
    const std::map<std::string, Result<std::uint32_t>> cases{
        {"1234-98765", 1234},
        {"+77-1", 77},
        {"abc", fail("请选择收听应用")},
        {"1234", fail("请选择收听应用")},
        {"-5", fail("请选择收听应用")},
        {"x1-5", fail("请选择收听应用")},
        {"99999999999-5", fail("请选择收听应用")},
        {"0-5", fail("请选择其他应用")},
        {"4242-1", fail("请选择其他应用")},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(parse_app_pid(id, own), expected) << id;
    EXPECT_EQ(format_app_id(31, 123456789012ULL), "31-123456789012");
}

TEST(AppId, ListIsSortedByLowerCaseNameThenProcessId) {
    std::vector<App> apps{{"900-1", "firefox"},
                          {"20-1", "chrome"},
                          {"5-1", "Chrome"},
                          {"100-1", "chrome"},
                          {"7-1", "Audacious"}};
    sort_apps(apps);
    std::vector<std::string> ids;
    for (const auto& app : apps)
        ids.push_back(app.id);
    EXPECT_THAT(ids, testing::ElementsAre("7-1", "5-1", "20-1", "100-1", "900-1"));
    EXPECT_EQ(nlohmann::ordered_json(apps.front()).dump(), R"({"id":"7-1","name":"Audacious"})");
}

// A system with fixed endpoints whose speakers record what they are asked to open.
class FakeAudioSystem final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> render = std::vector<AudioDevice>{
        {"speakers", "Speakers (Realtek(R) Audio)", AudioDeviceKind::Render, false},
        {"cable", "CABLE Input (VB-Audio Virtual Cable)", AudioDeviceKind::Render, true}};
    Result<std::vector<AudioDevice>> capture = std::vector<AudioDevice>{
        {"mic", "Microphone", AudioDeviceKind::Capture, false},
        {"cable-out", "CABLE Output (VB-Audio Virtual Cable)", AudioDeviceKind::Capture, true}};
    std::optional<std::string> speaker_error;
    std::vector<std::string> opened;

    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) override {
        return kind == AudioDeviceKind::Render ? render : capture;
    }
    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string>,
                                                         StopFlag) override {
        return fail("unused");
    }
    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) override {
        opened.push_back(id.value_or("<default>"));
        if (speaker_error)
            return fail(*speaker_error);
        return std::unique_ptr<AudioSink>(std::make_unique<ObsSink>(nullptr, 48000));
    }
    Result<std::vector<App>> list_apps() override { return fail("unused"); }
    Result<AppCapture> open_app(std::string_view) override { return fail("unused"); }
};

std::vector<std::string> ids_of(const std::vector<AudioDevice>& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices)
        ids.push_back(device.id);
    return ids;
}

TEST(DeviceListing, RenderBeforeCaptureAndAnyFailureAborts) {
    FakeAudioSystem system;
    EXPECT_THAT(ids_of(list_devices(system).value()),
                testing::ElementsAre("speakers", "cable", "mic", "cable-out"));
    EXPECT_THAT(ids_of(find_virtual_cables(system).value()),
                testing::ElementsAre("cable", "cable-out"));
    system.capture = fail("枚举设备失败：Connection refused");
    EXPECT_EQ(list_devices(system), system.capture);
    EXPECT_EQ(find_virtual_cables(system), system.capture);
}

TEST(VirtualMic, OnlyAListedVirtualCableOutputIsOpened) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> refused{
        {std::nullopt, "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。"},
        {" \t", "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。"},
        {"speakers", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
        {"cable ", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
        {"cable-out", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
    };
    FakeAudioSystem system;
    for (const auto& [id, text] : refused) {
        auto sink = open_virtual_mic(system, id);
        ASSERT_FALSE(sink) << id.value_or("<none>");
        EXPECT_EQ(sink.error(), text) << id.value_or("<none>");
    }
    EXPECT_TRUE(system.opened.empty());
    auto sink = open_virtual_mic(system, "cable");
    ASSERT_TRUE(sink);
    EXPECT_THAT(system.opened, testing::ElementsAre("cable"));
}

TEST(VirtualMic, ListingAndOpeningFailuresAreWrapped) {
    FakeAudioSystem system;
    system.speaker_error = "找不到播放设备：No such entity";
    EXPECT_EQ(open_virtual_mic(system, "cable").error(),
              "打开虚拟声卡播放端失败：找不到播放设备：No such entity");
    system.render = fail("枚举设备失败：Connection refused");
    EXPECT_EQ(open_virtual_mic(system, std::nullopt).error(),
              "无法枚举虚拟声卡播放端：枚举设备失败：Connection refused");
}

TEST(StreamMixer, LoneStreamPassesStraightThrough) {
    StreamMixer mixer(4);
    mixer.add(1, std::vector<std::int16_t>{1, 2, 3});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(1, 2, 3));
    EXPECT_TRUE(mixer.take().empty());
}

TEST(StreamMixer, WaitsForALaggingStreamWithinTheSlack) {
    StreamMixer mixer(4);
    mixer.add(1, std::vector<std::int16_t>{10, 10, 10, 10, 10});
    mixer.add(2, std::vector<std::int16_t>{1, 1});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(11, 11));
    mixer.add(2, std::vector<std::int16_t>{1, 1, 1});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(11, 11, 11));
}

TEST(StreamMixer, QuietStreamCountsAsSilenceBeyondTheSlack) {
    StreamMixer mixer(2);
    mixer.add(1, std::vector<std::int16_t>{});
    mixer.add(2, std::vector<std::int16_t>{30000, 30000, 5, 6, 7});
    // Stream 1 holds nothing: all but the last two samples go out alone.
    EXPECT_THAT(mixer.take(), testing::ElementsAre(30000, 30000, 5));
    mixer.add(1, std::vector<std::int16_t>{10000, 10000});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(10006, 10007));
    mixer.add(1, std::vector<std::int16_t>{30000});
    mixer.add(2, std::vector<std::int16_t>{30000});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(32767));
}

TEST(StreamMixer, FinishedStreamIsMixedOutAndNoLongerWaitedFor) {
    StreamMixer mixer(100);
    mixer.add(1, std::vector<std::int16_t>{1, 1, 1});
    mixer.add(2, std::vector<std::int16_t>{2});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(3));
    mixer.finish(2);
    EXPECT_THAT(mixer.take(), testing::ElementsAre(1, 1));
    mixer.add(1, std::vector<std::int16_t>{4});
    EXPECT_THAT(mixer.take(), testing::ElementsAre(4));
}

TEST(Processes, StatFieldsAfterAnAwkwardCommandName) {
    std::string line = "4321 (we ird) (x) S 17 4321 4321 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 "
                       "987654 1000 50 18446744073709551615\n";
    auto stat = parse_process_stat(line);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->parent, 17u);
    EXPECT_EQ(stat->start_time, 987654u);
    EXPECT_EQ(parse_process_stat("12 (short) S 1 2 3"), std::nullopt);
    EXPECT_EQ(parse_process_stat("no name at all"), std::nullopt);
}

TEST(Processes, ExecutableNames) {
    EXPECT_EQ(executable_stem("/usr/bin/pacat"), "pacat");
    EXPECT_EQ(executable_stem("/usr/lib/firefox-esr/firefox-esr"), "firefox-esr");
    EXPECT_EQ(executable_stem("/opt/app/player.bin (deleted)"), "player");
    EXPECT_EQ(executable_stem("/"), "");
}

TEST(Processes, OwnProcessHasAStableIdAndIsItsOwnDescendant) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    auto process = open_process(pid);
    ASSERT_TRUE(process) << process.error();
    EXPECT_EQ(process->name, "test_audio_io");
    EXPECT_EQ(process->app_id, format_app_id(pid, read_process_stat(pid)->start_time));
    EXPECT_FALSE(process->handle.exited());
    EXPECT_TRUE(descends_from(pid, pid));
    EXPECT_TRUE(descends_from(pid, 1));
    EXPECT_FALSE(descends_from(1, pid));
}

TEST(NoSoundServer, EveryOpeningReportsTheServerError) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/parlox-test-socket", 1);
    auto system = make_audio_system();
    EXPECT_EQ(system->list_endpoints(AudioDeviceKind::Render),
              fail("枚举设备失败：Connection refused"));
    EXPECT_EQ(list_devices(*system), fail("枚举设备失败：Connection refused"));
    EXPECT_EQ(open_virtual_mic(*system, "parlox_cable").error(),
              "无法枚举虚拟声卡播放端：枚举设备失败：Connection refused");
    EXPECT_EQ(MicSource::open(std::nullopt).error(), "枚举音频设备失败：Connection refused");
    EXPECT_EQ(SpeakerSink::open(std::nullopt).error(), "枚举音频设备失败：Connection refused");
    EXPECT_EQ(system->list_apps(), fail("Connection refused"));

    // A process of our own to listen to.
    pid_t child = -1;
    char sleep_name[] = "sleep";
    char seconds[] = "5";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    auto pid = static_cast<std::uint32_t>(child);
    auto id = format_app_id(pid, read_process_stat(pid).value().start_time);
    EXPECT_EQ(system->open_app(id).error(),
              "此系统无法收听指定应用（需要 Windows build 20348 或更新）：Connection refused");
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace parlox
