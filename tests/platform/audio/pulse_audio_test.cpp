// The Linux audio backend against the private PulseAudio server of scripts/test-env
// (scripts/test-env.d/pulseaudio.sh describes its devices). Audio is judged by its content,
// pitch and level, never by how long it took: an idle monitor may start late.

#include "mic_source.hpp"
#include "process_audio.hpp"
#include "processes.hpp"
#include "pulse.hpp"
#include "speaker_sink.hpp"

#include "parlox/audio/audio_system.hpp"
#include "parlox/audio/samples.hpp"
#include "support/run_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

extern char** environ;

namespace parlox {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::run_task;

// Races a task against a deadline; nothing when the deadline came first.
template <typename T> std::optional<T> within(std::chrono::milliseconds limit, Task<T> task) {
    auto race = [](Task<T> inner, std::chrono::milliseconds after) -> Task<std::optional<T>> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
        auto outcome = co_await (std::move(inner) || timer.async_wait(boost::asio::use_awaitable));
        if (outcome.index() == 0)
            co_return std::get<0>(std::move(outcome));
        co_return std::nullopt;
    };
    return run_task(race(std::move(task), limit));
}

// A pure tone, written as raw mono 16-bit samples for pacat.
std::filesystem::path tone_file(double frequency, std::uint32_t rate, double seconds) {
    auto path = std::filesystem::temp_directory_path() /
                ("parlox-tone-" + std::to_string(::getpid()) + "-" +
                 std::to_string(static_cast<int>(frequency)) + ".raw");
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            9830.0 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    auto bytes = pcm_to_bytes(samples);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A child process in a process group of its own, ended with all its children when the
// test is done with it.
class Child {
public:
    explicit Child(std::vector<std::string> argv, std::filesystem::path file = {})
        : m_file(std::move(file)) {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawnp(&m_pid, args[0], nullptr, &attributes, args.data(), environ) != 0)
            m_pid = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    ~Child() {
        kill();
        if (!m_file.empty())
            std::filesystem::remove(m_file);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    std::string app_id() const {
        return format_app_id(pid(), read_process_stat(pid()).value().start_time);
    }
    void kill() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid{-1};
    std::filesystem::path m_file;
};

// pacat playing a tone into an output, looping for as long as any test needs it.
Child player(double frequency, const std::string& device) {
    auto file = tone_file(frequency, 16000, 30);
    return Child({"pacat", "--raw", "--rate=16000", "--channels=1", "--format=s16le",
                  "--device=" + device, file.string()},
                 file);
}

// Collects blocks until `seconds` of audible sound have arrived (quiet blocks are skipped),
// the source ends, or 20 s pass.
std::vector<std::int16_t> audible(AudioSource& source, double seconds) {
    auto wanted = static_cast<std::size_t>(seconds * source.sample_rate());
    std::vector<std::int16_t> heard;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (heard.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        auto block = within(1000ms, source.next_block());
        if (!block)
            continue;
        if (!*block)
            break;
        auto samples = bytes_to_pcm(**block);
        if (rms(samples) > 0.05f)
            heard.insert(heard.end(), samples.begin(), samples.end());
    }
    return heard;
}

// Pitch from the rate of upward zero crossings.
double pitch(std::span<const std::int16_t> samples, std::uint32_t rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return static_cast<double>(crossings) * rate / static_cast<double>(samples.size());
}

// Power of one frequency (Goertzel).
double power_at(std::span<const std::int16_t> samples, double frequency, std::uint32_t rate) {
    double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, before = 0;
    for (auto sample : samples) {
        double current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    return previous * previous + before * before - coefficient * previous * before;
}

std::string shell_output(const std::string& command) {
    std::string output;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// An output of the test's own, so tests running side by side never hear each other. Its
// description makes it a virtual cable.
class TestCable {
public:
    TestCable() {
        static int count = 0;
        name = "parlox_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        m_module =
            shell_output("pactl load-module module-null-sink sink_name=" + name +
                         " rate=48000 sink_properties=device.description=Test-Cable-" + name);
    }
    ~TestCable() {
        if (!m_module.empty())
            (void)std::system(("pactl unload-module " + m_module).c_str());
    }
    TestCable(const TestCable&) = delete;
    TestCable& operator=(const TestCable&) = delete;

    bool loaded() const { return !m_module.empty(); }
    std::string monitor() const { return name + ".monitor"; }
    // Ends every playback stream on this output, as a user could from a mixer.
    std::size_t kill_streams() const {
        auto loop = pulse::Loop::connect();
        if (!loop)
            return 0;
        pulse::Loop::Lock lock(**loop);
        auto* context = (*loop)->context();
        std::uint32_t sink = PA_INVALID_INDEX;
        pulse::Visit<pa_sink_info> output{**loop, [&](const pa_sink_info& info) {
                                              sink = info.index;
                                          }};
        (*loop)->complete(pa_context_get_sink_info_by_name(
            context, name.c_str(), &pulse::Visit<pa_sink_info>::callback, &output));
        std::vector<std::uint32_t> inputs;
        pulse::Visit<pa_sink_input_info> list{**loop, [&](const pa_sink_input_info& info) {
                                                  if (info.sink == sink)
                                                      inputs.push_back(info.index);
                                              }};
        (*loop)->complete(pa_context_get_sink_input_info_list(
            context, &pulse::Visit<pa_sink_input_info>::callback, &list));
        for (auto input : inputs) {
            pulse::Success killed{**loop};
            (*loop)->complete(pa_context_kill_sink_input(
                context, input, &pulse::Success::context_callback, &killed));
        }
        return inputs.size();
    }

    std::string name;

private:
    std::string m_module;
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class PulseAudio : public testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PARLOX_TEST_PULSE");
        if (!server || !*server)
            GTEST_SKIP() << "needs the private PulseAudio server: run through scripts/test-env";
    }

    std::unique_ptr<AudioSystem> m_system = make_audio_system();
};

// Devices ------------------------------------------------------------------------------------

TEST_F(PulseAudio, ListsOutputsThenInputsWithoutMonitors) {
    auto devices = list_devices(*m_system);
    ASSERT_TRUE(devices) << devices.error();
    auto first_input =
        std::find_if(devices->begin(), devices->end(), [](const AudioDevice& device) {
            return device.kind == AudioDeviceKind::Capture;
        });
    EXPECT_TRUE(std::all_of(first_input, devices->end(), [](const AudioDevice& device) {
        return device.kind == AudioDeviceKind::Capture && !device.id.ends_with(".monitor");
    }));
    // Other tests may add outputs of their own meanwhile.
    std::erase_if(*devices,
                  [](const AudioDevice& device) { return device.id.starts_with("parlox_test_"); });
    EXPECT_THAT(
        *devices,
        testing::ElementsAre(
            AudioDevice{"parlox_speakers", "Built-in Speakers", AudioDeviceKind::Render, false},
            AudioDevice{"parlox_cable", "CABLE Input (VB-Audio Virtual Cable)",
                        AudioDeviceKind::Render, true},
            AudioDevice{"parlox_mic_feed", "Parlox Test Microphone Feed", AudioDeviceKind::Render,
                        false},
            AudioDevice{"parlox_mic", "Parlox Test Microphone", AudioDeviceKind::Capture, false}));
    auto cables = find_virtual_cables(*m_system);
    ASSERT_TRUE(cables);
    EXPECT_THAT(*cables, testing::Contains(testing::Field(&AudioDevice::id, "parlox_cable")));
    EXPECT_THAT(*cables, testing::Not(testing::Contains(
                             testing::Field(&AudioDevice::id, "parlox_speakers"))));
}

// Microphone ---------------------------------------------------------------------------------

TEST_F(PulseAudio, DefaultInputRecordsMonoAtItsOwnRate) {
    auto tone = player(440, "parlox_mic_feed");
    auto mic = m_system->open_microphone(std::nullopt, make_stop_flag());
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->sample_rate(), 44100u) << "the test input is 44100 Hz stereo";
    EXPECT_EQ((*mic)->channels(), 1u);
    auto heard = audible(**mic, 0.5);
    ASSERT_GE(heard.size(), 22050u);
    EXPECT_NEAR(pitch(heard, 44100), 440, 10);
    EXPECT_GT(rms(heard), 0.15f);
    run_task((*mic)->close());
}

TEST_F(PulseAudio, UnknownInputIsNotFound) {
    auto mic = MicSource::open("parlox_no_such_input");
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error(), "找不到采集设备：No such entity");
}

TEST_F(PulseAudio, InputStoppedBeforeOpeningEndsAtOnce) {
    auto stop = make_stop_flag();
    stop->store(true);
    auto mic = MicSource::open_until("parlox_mic", stop);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->sample_rate(), 44100u);
    auto block = within(5000ms, (*mic)->next_block());
    ASSERT_TRUE(block) << "the stream must end, not wait";
    EXPECT_EQ(*block, std::nullopt);
}

TEST_F(PulseAudio, ExternalStopEndsTheStreamAfterWhatWasQueued) {
    auto stop = make_stop_flag();
    auto mic = MicSource::open_until(std::nullopt, stop);
    ASSERT_TRUE(mic) << mic.error();
    ASSERT_TRUE(within(5000ms, (*mic)->next_block()).value());
    stop->store(true);
    std::size_t blocks = 0;
    while (within(5000ms, (*mic)->next_block()).value())
        ASSERT_LE(++blocks, device_queue_blocks + 2);
}

TEST_F(PulseAudio, CloseJoinsTheThreadAndLeavesQueuedBlocks) {
    auto mic = MicSource::open(std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    // An idle input may take a while to deliver its first packet.
    ASSERT_TRUE(within(10000ms, (*mic)->next_block()).value());
    std::this_thread::sleep_for(300ms);
    run_task((*mic)->close());
    std::size_t blocks = 0;
    // Nothing waits any more: every call answers from the queue or reports the end.
    while (within(1000ms, (*mic)->next_block()).value())
        ++blocks;
    EXPECT_GT(blocks, 0u);
    EXPECT_LE(blocks, device_queue_blocks);
}

TEST_F(PulseAudio, DroppingAnOpenInputStopsItsThread) {
    auto mic = MicSource::open(std::nullopt);
    ASSERT_TRUE(mic) << mic.error();
    mic->reset();
    SUCCEED() << "the destructor joined the capture thread";
}

// Speaker and virtual microphone -------------------------------------------------------------

TEST_F(PulseAudio, VirtualMicPlaysIntoTheCableUntilFinished) {
    auto sink = open_virtual_mic(*m_system, "parlox_cable");
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ((*sink)->sample_rate(), 48000u) << "the test cable runs at 48000 Hz";
    EXPECT_TRUE(run_task((*sink)->close()));

    TestCable cable;
    ASSERT_TRUE(cable.loaded());
    auto monitor = MicSource::open(cable.monitor());
    ASSERT_TRUE(monitor) << monitor.error();
    // The cable's recording side is read while the speech plays, as a meeting app would.
    std::vector<std::int16_t> heard;
    std::thread listener([&] { heard = audible(**monitor, 0.8); });
    sink = open_virtual_mic(*m_system, cable.name);
    ASSERT_TRUE(sink) << sink.error();

    std::vector<std::int16_t> speech(48000);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<std::int16_t>(
            9830.0 * std::sin(2 * std::numbers::pi * 660 * static_cast<double>(i) / 48000.0));
    EXPECT_TRUE(run_task((*sink)->write({})));
    for (std::size_t at = 0; at < speech.size(); at += 4800)
        ASSERT_TRUE(run_task((*sink)->write(std::span(speech).subspan(at, 4800))));
    ASSERT_TRUE(run_task((*sink)->finish_playback()));
    auto later = run_task((*sink)->write(std::span(speech).first(10)));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "输出汇已关闭");

    listener.join();
    ASSERT_GE(heard.size(), 38400u);
    EXPECT_NEAR(pitch(heard, 48000), 660, 10);
    EXPECT_TRUE(run_task((*sink)->close()));
}

TEST_F(PulseAudio, OrdinaryOutputIsNoVirtualMic) {
    auto refused = open_virtual_mic(*m_system, "parlox_speakers");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。");
    auto speakers = m_system->open_speaker(std::nullopt);
    ASSERT_TRUE(speakers) << speakers.error();
    EXPECT_EQ((*speakers)->sample_rate(), 44100u);
    auto unknown = SpeakerSink::open("parlox_no_such_output");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "找不到播放设备：No such entity");
}

TEST_F(PulseAudio, CloseCutsLongSpeechShort) {
    TestCable cable;
    ASSERT_TRUE(cable.loaded());
    auto sink = SpeakerSink::open(cable.name);
    ASSERT_TRUE(sink) << sink.error();
    std::vector<std::int16_t> speech(48000 * 20, 8000);
    ASSERT_TRUE(run_task((*sink)->write(speech)));
    std::this_thread::sleep_for(200ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_task((*sink)->close()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "20 s of speech must not play out";

    auto monitor = MicSource::open(cable.monitor());
    ASSERT_TRUE(monitor) << monitor.error();
    std::vector<std::int16_t> after;
    while (after.size() < 24000) {
        auto block = within(5000ms, (*monitor)->next_block());
        ASSERT_TRUE(block && *block);
        auto samples = bytes_to_pcm(**block);
        after.insert(after.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(rms(after), 0.0f) << "the rest of the speech was discarded";
}

TEST_F(PulseAudio, WritesFailOnceTheOutputStreamIsGone) {
    TestCable cable;
    ASSERT_TRUE(cable.loaded());
    auto sink = SpeakerSink::open(cable.name);
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_EQ(cable.kill_streams(), 1u);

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
    auto chosen = player(500, "parlox_speakers");
    auto other = player(1200, "parlox_speakers");
    // This program plays too, and must still not be offered.
    auto own = SpeakerSink::open("parlox_speakers");
    ASSERT_TRUE(own) << own.error();
    std::vector<App> apps;
    // Players of other tests may be listed as well.
    EXPECT_TRUE(eventually([&] {
        apps = m_system->list_apps().value_or(std::vector<App>{});
        return testing::Value(apps, testing::IsSupersetOf({App{chosen.app_id(), "pacat"},
                                                           App{other.app_id(), "pacat"}}));
    }));
    for (const auto& app : apps)
        EXPECT_NE(app.id.substr(0, app.id.find('-')), std::to_string(::getpid()));

    auto capture = m_system->open_app(chosen.app_id());
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->source->sample_rate(), 16000u);
    EXPECT_EQ(capture->source->channels(), 1u);
    auto heard = audible(*capture->source, 1.0);
    ASSERT_GE(heard.size(), 16000u);
    EXPECT_NEAR(pitch(heard, 16000), 500, 10);
    EXPECT_GT(power_at(heard, 500, 16000), 100 * power_at(heard, 1200, 16000));

    run_task(capture->source->close());
    EXPECT_EQ(within(5000ms, capture->ended.wait()), std::optional(Status{}));
}

TEST_F(PulseAudio, FollowsChildProcessesThatStartPlayingLater) {
    auto file = tone_file(1000, 16000, 30);
    Child shell({"sh", "-c",
                 "sleep 0.5; pacat --raw --rate=16000 --channels=1 --format=s16le "
                 "--device=parlox_speakers " +
                     file.string() + "; true"});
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
    while (within(5000ms, capture->source->next_block()).value()) {
    }
    EXPECT_EQ(within(5000ms, capture->ended.wait()),
              std::optional(Status(fail("收听的应用已退出。"))));
}

TEST_F(PulseAudio, ReaderFallingBehindEndsTheCapture) {
    auto tone = player(700, "parlox_speakers");
    auto capture = m_system->open_app(tone.app_id());
    ASSERT_TRUE(capture) << capture.error();
    // Nobody reads: 64 blocks fill up within a second or so of sound.
    EXPECT_EQ(within(20000ms, capture->ended.wait()),
              std::optional(Status(fail("听译处理积压，请重新开始。"))));
}

TEST_F(PulseAudio, StaleOrVanishedApplicationIdsAreRefused) {
    auto tone = player(700, "parlox_speakers");
    auto stat = read_process_stat(tone.pid()).value();
    auto restarted = m_system->open_app(format_app_id(tone.pid(), stat.start_time + 1));
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), "应用已重新启动，请刷新后重新选择");

    auto id = tone.app_id();
    tone.kill();
    auto gone = m_system->open_app(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "应用已退出或不可访问");
}

} // namespace
} // namespace parlox
