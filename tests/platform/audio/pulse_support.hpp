#pragma once

// Helpers of the tests against the private PulseAudio server of scripts/test-env
// (scripts/test-env.d/pulseaudio.sh describes its devices). Audio is judged by its content,
// pitch and level, never by how long it took: an idle monitor may start late.

#include "mic_source.hpp"
#include "processes.hpp"
#include "pulse.hpp"

#include "parlox/audio/audio_system.hpp"
#include "parlox/audio/samples.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace parlox::test {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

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
inline std::filesystem::path tone_file(double frequency, std::uint32_t rate, double seconds) {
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
    const std::filesystem::path& file() const { return m_file; }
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
inline Child player(double frequency, const std::string& device) {
    auto file = tone_file(frequency, 16000, 30);
    return Child({"pacat", "--raw", "--rate=16000", "--channels=1", "--format=s16le",
                  "--device=" + device, file.string()},
                 file);
}

// Collects blocks until `seconds` of audible sound have arrived (quiet blocks are skipped),
// the source ends, or 20 s pass.
inline std::vector<std::int16_t> audible(AudioSource& source, double seconds) {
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
inline double pitch(std::span<const std::int16_t> samples, std::uint32_t rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return static_cast<double>(crossings) * rate / static_cast<double>(samples.size());
}

// Power of one frequency (Goertzel).
inline double power_at(std::span<const std::int16_t> samples, double frequency,
                       std::uint32_t rate) {
    double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, before = 0;
    for (auto sample : samples) {
        double current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    return previous * previous + before * before - coefficient * previous * before;
}

// Whether most of a window's energy is at the frequency. A tone that a loaded machine's
// underruns leave partly silent still counts; a tone 15 Hz or more away does not.
inline bool sounds_at(std::span<const std::int16_t> part, double frequency, std::uint32_t rate) {
    double energy = 0;
    for (auto sample : part)
        energy += static_cast<double>(sample) * sample;
    // A pure tone puts half of energy × length into its own bin.
    return energy > 0 &&
           power_at(part, frequency, rate) / (energy * static_cast<double>(part.size())) >= 0.1;
}

// The 100 ms windows of the audio, by index, that are audible and, if a pitch is given,
// sound at it.
inline std::vector<std::size_t> sounding_windows(std::span<const std::int16_t> audio,
                                                 std::uint32_t rate,
                                                 std::optional<double> at = std::nullopt) {
    const std::size_t window = rate / 10;
    std::vector<std::size_t> sounding;
    for (std::size_t start = 0; start + window <= audio.size(); start += window) {
        auto part = audio.subspan(start, window);
        if (rms(part) > 0.02f && (!at || sounds_at(part, *at, rate)))
            sounding.push_back(start / window);
    }
    return sounding;
}

inline double seconds_sounding(std::span<const std::int16_t> audio, std::uint32_t rate,
                               std::optional<double> at = std::nullopt) {
    return static_cast<double>(sounding_windows(audio, rate, at).size()) / 10;
}

// Records a whole source on a thread of its own until stopped, as a meeting app records
// the cable.
class Listener {
public:
    explicit Listener(const std::string& device) {
        auto source = MicSource::open_until(device, m_stop);
        if (!source) {
            m_error = source.error();
            return;
        }
        m_rate = (*source)->sample_rate();
        m_thread = std::thread([this, source = std::move(*source)]() mutable {
            while (auto block = run_task(source->next_block())) {
                auto samples = bytes_to_pcm(*block);
                std::lock_guard lock(m_mutex);
                m_heard.insert(m_heard.end(), samples.begin(), samples.end());
            }
        });
    }
    ~Listener() { stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::string& error() const { return m_error; }
    std::uint32_t rate() const { return m_rate; }
    // What was heard so far.
    std::vector<std::int16_t> heard() const {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    const std::vector<std::int16_t>& stop() {
        m_stop->store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_heard;
    }

private:
    StopFlag m_stop = make_stop_flag();
    std::string m_error;
    std::uint32_t m_rate = 0;
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_heard;
    std::thread m_thread;
};

inline std::string shell_output(const std::string& command) {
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

// An output of the test's own, so tests running side by side never hear each other. With
// the default kind its description makes it a virtual cable.
class TestOutput {
public:
    explicit TestOutput(std::string_view kind = "Cable", std::uint32_t rate = 48000) {
        static int count = 0;
        name = "parlox_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        m_module = shell_output("pactl load-module module-null-sink sink_name=" + name + " rate=" +
                                std::to_string(rate) + " sink_properties=device.description=Test-" +
                                std::string(kind) + "-" + name);
    }
    ~TestOutput() { unload(); }
    TestOutput(const TestOutput&) = delete;
    TestOutput& operator=(const TestOutput&) = delete;

    bool loaded() const { return !m_module.empty(); }
    // Takes the output away, as unplugging a device would.
    void unload() {
        if (!m_module.empty())
            (void)std::system(("pactl unload-module " + std::exchange(m_module, {})).c_str());
    }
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

// The playback streams this process has open on the server, wherever they play.
inline std::size_t own_playback_streams() {
    auto loop = pulse::Loop::connect();
    if (!loop)
        return 0;
    pulse::Loop::Lock lock(**loop);
    const auto own = std::to_string(::getpid());
    std::size_t count = 0;
    pulse::Visit<pa_sink_input_info> list{**loop, [&](const pa_sink_input_info& info) {
                                              const char* pid = pa_proplist_gets(
                                                  info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
                                              count += pid && own == pid;
                                          }};
    (*loop)->complete(pa_context_get_sink_input_info_list(
        (*loop)->context(), &pulse::Visit<pa_sink_input_info>::callback, &list));
    return count;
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

} // namespace parlox::test
