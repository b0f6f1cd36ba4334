// The desktop program's figures, under Xvfb (run through scripts/test-env):
//  - BridgeRoundTrip: a command from the page's script to the router and back; "echo" answers
//    at once, "snapshot" goes through the studio. The page sends its commands one after the
//    other, each as soon as the previous answer arrived, and the program notes when each
//    reaches the router: from one to the next is exactly one round trip (the page's clock
//    only counts whole milliseconds, the program's counts nanoseconds).
//  - StartToFirstSnapshot: from starting `parlox` to its first snapshot answered to the page
//    (seen as F4 being taken: hold mode registers the key on the first snapshot), and the
//    memory of everything it started (PSS, WebKit's processes included) once idle.
//  - ConsoleDrawn: the WebKitGTK console beside the one in Chromium's window (--browser),
//    each from the start to the console drawn with its first snapshot, and idle memory.
//  - ConsoleAtRest: the share of one core that the program (the studio, the page's commands
//    and the GTK loop, in this process) and its WebKit processes use while the console sits
//    open with 200 lines in the history, idle and while the microphone is listened to (its
//    level moving with every block). Neither the display server nor the simulated cloud
//    services, in a process of their own, are counted.

#include "parlox/app/application.hpp"
#include "parlox/app/commands.hpp"
#include "parlox/fakes/fake_audio_system.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"
#include "parlox/studio/controller.hpp"

#include "desktop/shell/web_support.hpp"
#include "support/memory_keys.hpp"
#include "support/private_display.hpp"
#include "support/scripted_global_key.hpp"
#include "support/x_client.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <thread>

#include <time.h>

namespace parlox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path temporary_folder() {
    std::string pattern = (fs::temp_directory_path() / "parlox-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

double percentile(std::vector<double> samples, double share) {
    if (samples.empty())
        return 0;
    std::ranges::sort(samples);
    auto index = static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1));
    return samples[index];
}

void report(benchmark::State& state, const std::vector<double>& milliseconds) {
    state.counters["p50_ms"] = percentile(milliseconds, 0.50);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
    state.counters["max_ms"] = percentile(milliseconds, 1.0);
}

// One display and GTK connection for the whole program.
bool gui_ready() {
    static test::PrivateDisplay* display = [] {
        auto* made = new test::PrivateDisplay();
        ::setenv("DISPLAY", made->name().c_str(), 1);
        return made;
    }();
    static shell::MainContextOwner* owner = new shell::MainContextOwner();
    static bool gtk = display->ready() && shell::init_gtk();
    (void)owner;
    return gtk;
}

// When each command reached the router; written on the run time's threads.
class Arrivals {
public:
    void note() {
        std::lock_guard lock(m_mutex);
        m_times.push_back(std::chrono::steady_clock::now());
    }
    // The round trips since the last call, in milliseconds.
    std::vector<double> take_gaps() {
        std::lock_guard lock(m_mutex);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < m_times.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(m_times[i] - m_times[i - 1]).count());
        m_times.clear();
        return gaps;
    }

private:
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

void BridgeRoundTrip(benchmark::State& state, std::string command, json args) {
    if (!gui_ready()) {
        state.SkipWithError("no X display");
        return;
    }
    auto folder = temporary_folder();
    Runtime runtime(2);
    studio::StudioServices services;
    services.audio =
        std::make_shared<FakeAudioSystem>(std::vector<AudioDevice>{}, std::vector<App>{});
    services.keys = std::make_shared<test::MemoryKeys>();
    services.executor = runtime.executor();
    studio::StudioController studio(folder / "app", std::move(services));
    Arrivals arrivals;
    commands::CommandRouter router;
    // Only the bench's own commands are noted, not the page's refreshes beside them.
    auto note = [&arrivals](const json& received) {
        if (received.contains("probe"))
            arrivals.note();
    };
    router.add("echo", [note](json echoed) -> Task<commands::Answer> {
        note(echoed);
        co_return echoed;
    });
    router.add("studio_command", [note, &studio](json request) {
        note(request);
        return studio.execute(request.value("command", json::object()));
    });
    // Each iteration is one batch of round trips, sent back to back by the page.
    constexpr int batch = 100;
    std::vector<double> samples;
    {
        shell::Shell shell(router, runtime.executor(), {folder / "webview", {}});
        shell.open_console();
        if (!test::loaded(shell.console_view())) {
            state.SkipWithError("the page did not load");
            return;
        }
        auto body = "for (let i = 0; i <= " + std::to_string(batch) +
                    "; ++i)"
                    "  await window.webkit.messageHandlers.parlox.postMessage(" +
                    json{{"id", 1}, {"command", command}, {"args", args}}.dump() +
                    ");"
                    "return true;";
        for (auto _ : state) {
            auto done = test::call_js(shell.console_view(), body);
            auto gaps = arrivals.take_gaps();
            if (!done || gaps.size() != batch) {
                state.SkipWithError("no answer");
                break;
            }
            samples.insert(samples.end(), gaps.begin(), gaps.end());
            state.SetIterationTime(std::accumulate(gaps.begin(), gaps.end(), 0.0) / 1000.0);
        }
    }
    runtime.shutdown();
    shell::MainContextOwner::drain();
    report(state, samples);
    fs::remove_all(folder);
}

BENCHMARK_CAPTURE(BridgeRoundTrip, echo, std::string("echo"),
                  json{{"text", "帕洛"}, {"probe", true}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BridgeRoundTrip, snapshot, std::string("studio_command"),
                  json{{"command", {{"action", "snapshot"}}}, {"probe", true}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Every process below `root`, itself included.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            auto name = entry.path().filename().string();
            if (!std::ranges::all_of(name, ::isdigit))
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state_letter = 0;
            pid_t parent = 0;
            std::istringstream(line.substr(close + 2)) >> state_letter >> parent;
            if (parent == tree[i])
                tree.push_back(std::stoi(name));
        }
    }
    return tree;
}

// Proportional set size in MiB, summed over the processes.
double pss_mib(const std::vector<pid_t>& processes) {
    double kib = 0;
    for (auto pid : processes) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            if (key == "Pss:") {
                double value = 0;
                rollup >> value;
                kib += value;
                break;
            }
        }
    }
    return kib / 1024.0;
}

void StartToFirstSnapshot(benchmark::State& state) {
    test::PrivateDisplay display;
    if (!display.ready()) {
        state.SkipWithError("no X display");
        return;
    }
    test::XClient x(display.name());
    std::vector<double> samples;
    double memory = 0;
    std::size_t processes = 0;
    int missed = 0;
    for (auto _ : state) {
        auto home = temporary_folder();
        fs::create_directories(home / "config/com.parlox.app");
        std::ofstream(home / "config/com.parlox.app/preferences.json") << R"({"talkMode":"hold"})";
        auto started = std::chrono::steady_clock::now();
        test::Process console({PARLOX}, {"HOME=" + home.string(),
                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_DATA_HOME=" + (home / "data").string(),
                                         "DISPLAY=" + display.name(), "WAYLAND_DISPLAY="});
        bool answered = false;
        while (!(answered = x.grabbed_elsewhere(test::keysym_f4)) &&
               std::chrono::steady_clock::now() - started < 30s)
            std::this_thread::sleep_for(2ms);
        // Counted, not hidden: a start that never got to its first snapshot.
        missed += answered ? 0 : 1;
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        state.SetIterationTime(samples.back() / 1000.0);
        // Idle with the console open: the page polls a snapshot every 200 ms.
        std::this_thread::sleep_for(5s);
        auto tree = process_tree(console.pid());
        processes = tree.size();
        memory = std::max(memory, pss_mib(tree));
        console.stop();
        fs::remove_all(home);
    }
    report(state, samples);
    state.counters["idle_pss_mib"] = memory;
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["missed"] = missed;
}

BENCHMARK(StartToFirstSnapshot)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Where a window titled `title` is on the screen, if there is one.
std::optional<xcb_rectangle_t> window_on_screen(xcb_connection_t* connection, xcb_window_t window,
                                                std::string_view title) {
    // The UTF-8 title, which GTK and Chromium both set.
    auto name_atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 12, "_NET_WM_NAME"),
                              nullptr),
        std::free);
    if (!name_atom)
        return std::nullopt;
    auto tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), std::free);
    if (!tree)
        return std::nullopt;
    std::span children(xcb_query_tree_children(tree.get()),
                       static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
    for (auto child : children) {
        auto name = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, child, name_atom->atom,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr),
            std::free);
        if (name && std::string_view(static_cast<const char*>(xcb_get_property_value(name.get())),
                                     static_cast<std::size_t>(
                                         xcb_get_property_value_length(name.get()))) == title) {
            auto geometry = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, child), nullptr),
                std::free);
            if (geometry)
                return xcb_rectangle_t{geometry->x, geometry->y, geometry->width, geometry->height};
        }
    }
    return std::nullopt;
}

// How many colours the bottom strip of the console's window shows: the dock, which the page
// draws once its first snapshot came, and which is blank before.
std::size_t dock_colours(xcb_connection_t* connection) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto window = window_on_screen(connection, screen->root, "帕洛 Parlox");
    if (!window || window->height < 200)
        return 0;
    const auto bottom = std::min<int>(window->y + window->height, screen->height_in_pixels);
    const std::uint16_t height = 100;
    auto image = std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)>(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                          window->x,
                                          static_cast<std::int16_t>(bottom - height - 20),
                                          window->width, height, ~0u),
                            nullptr),
        std::free);
    if (!image)
        return 0;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    std::set<std::uint32_t> colours(
        pixels, pixels + static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4);
    return colours.size();
}

// From starting the program to its console drawn with the first snapshot, the same way for
// both shells: the dock appears (polled every 5 ms); then the memory of everything it started
// (PSS: the program with WebKit's processes, or with the browser's), idle for 5 s.
void ConsoleDrawn(benchmark::State& state, std::vector<std::string> options) {
    test::PrivateDisplay display("1280x1024x24");
    if (!display.ready()) {
        state.SkipWithError("no X display");
        return;
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.name().c_str(), nullptr), xcb_disconnect);
    std::vector<double> samples;
    double memory = 0;
    std::size_t processes = 0;
    int missed = 0;
    for (auto _ : state) {
        auto home = temporary_folder();
        std::vector<std::string> command{PARLOX};
        command.insert(command.end(), options.begin(), options.end());
        auto started = std::chrono::steady_clock::now();
        test::Process console(command, {"HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "DISPLAY=" + display.name(), "WAYLAND_DISPLAY="});
        bool drawn = false;
        while (!(drawn = dock_colours(connection.get()) > 100) &&
               std::chrono::steady_clock::now() - started < 30s)
            std::this_thread::sleep_for(5ms);
        missed += drawn ? 0 : 1;
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        state.SetIterationTime(samples.back() / 1000.0);
        std::this_thread::sleep_for(5s);
        auto tree = process_tree(console.pid());
        processes = tree.size();
        memory = std::max(memory, pss_mib(tree));
        console.stop();
        // The browser ends with its window; its profile goes with the folder.
        std::this_thread::sleep_for(1s);
        fs::remove_all(home);
    }
    report(state, samples);
    state.counters["idle_pss_mib"] = memory;
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["missed"] = missed;
}

BENCHMARK_CAPTURE(ConsoleDrawn, webkit, std::vector<std::string>{})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConsoleDrawn, browser, std::vector<std::string>{"--browser"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A microphone in a quiet room: 20 ms blocks of faint noise whose loudness drifts, so the
// level the page shows changes with every block.
class MurmuringMicrophone final : public AudioSource {
public:
    explicit MurmuringMicrophone(StopFlag stop) : m_stop(std::move(stop)) {}
    std::uint32_t sample_rate() const override { return 16000; }
    std::uint16_t channels() const override { return 1; }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        if (m_stop->load())
            co_return std::nullopt;
        co_await sleep_for(20ms);
        std::uniform_int_distribution<int> loudness(20, 400);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        const int peak = loudness(m_random);
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 320; ++i) {
            auto sample = static_cast<std::int16_t>(noise(m_random) * peak);
            bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
        }
        co_return bytes;
    }
    Task<void> close() override { co_return; }

private:
    StopFlag m_stop;
    std::minstd_rand m_random{7};
};

// The fake system's devices and applications, with a microphone that hears something.
class MurmuringAudio final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) override {
        return m_devices.list_endpoints(kind);
    }
    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string>,
                                                         StopFlag stop) override {
        return std::make_unique<MurmuringMicrophone>(std::move(stop));
    }
    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) override {
        return m_devices.open_speaker(std::move(id));
    }
    Result<std::vector<App>> list_apps() override { return m_devices.list_apps(); }
    Result<AppCapture> open_app(std::string_view app_id) override {
        return m_devices.open_app(app_id);
    }

private:
    FakeAudioSystem m_devices{
        {{"cable", "CABLE Input (VB-Audio Virtual Cable)", AudioDeviceKind::Render, true},
         {"desk-mic", "Desk Microphone", AudioDeviceKind::Capture, false}},
        {}};
};

class NoBrowser final : public browser::BrowserOpener {
public:
    Task<Status> open(std::string) override { co_return fail("no browser"); }
};

// Nanoseconds the process has run on a CPU, all its threads summed, ended ones included.
double cpu_ns(pid_t pid) {
    clockid_t clock{};
    timespec spent{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0)
        return 0;
    return static_cast<double>(spent.tv_sec) * 1e9 + static_cast<double>(spent.tv_nsec);
}

// WebKit's processes below this one; the display server beside them is not the program's.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (auto pid : process_tree(::getpid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKit"))
            found.push_back(pid);
    }
    return found;
}

// Turns the GTK loop as the program does, waking only for what happens, for `span`.
void idle_for(std::chrono::milliseconds span) {
    bool over = false;
    g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    while (!over)
        g_main_context_iteration(nullptr, TRUE);
}

enum class Activity { Idle, Listening };

// `bench_desktop --simulated-cloud CONFIG`: the recogniser and the translator the console
// talks to, in a process of their own so that their work is not counted as the program's.
// Writes CONFIG, a config.json pointing at them, and serves until it is ended.
constexpr std::string_view cloud_option = "--simulated-cloud";

int serve_simulated_cloud(const fs::path& config_path) {
    mockcloud::QwenMtService translator;
    mockcloud::FunAsrSimulator recogniser{std::vector<mockcloud::FunAsrSentence>{}};
    json config = {
        {"stt", {{"provider", "fun-asr"}}},
        {"mt", {{"engine", "qwen-mt-plus"}}},
        {"credentials",
         {{"fun-asr", {{"apiKey", "asr-key"}, {"endpoint", recogniser.base_url()}}},
          {"qwen-mt-plus", {{"apiKey", "test-key"}, {"endpoint", translator.base_url()}}}}}};
    auto written = config_path;
    written += ".tmp";
    std::ofstream(written) << config.dump();
    // Whole or not at all, for the bench that waits for it.
    fs::rename(written, config_path);
    for (;;)
        ::pause();
}

void ConsoleAtRest(benchmark::State& state, Activity activity) {
    if (!gui_ready()) {
        state.SkipWithError("no X display");
        return;
    }
    auto folder = temporary_folder();
    test::Process cloud({fs::read_symlink("/proc/self/exe").string(), std::string(cloud_option),
                         (folder / "config.json").string()});
    for (int i = 0; i < 1000 && !fs::exists(folder / "config.json"); ++i)
        std::this_thread::sleep_for(10ms);

    Runtime runtime;
    commands::CommandRouter router;
    auto call = [&](json command) {
        return block_on(runtime,
                        router.dispatch("studio_command", json{{"command", std::move(command)}}));
    };
    std::vector<double> shares;
    double program_ns = 0;
    double web_ns = 0;
    double wall_ns = 0;
    {
        shell::Shell shell(router, runtime.executor(), {folder / "webview", {}});
        NoBrowser browser;
        app::Platform platform;
        platform.executor = runtime.executor();
        platform.environment.variable =
            [folder](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME")
                return (folder / "config").string();
            if (name == "ZMV_CONFIG")
                return (folder / "config.json").string();
            return std::nullopt;
        };
        platform.environment.working_dir.reset();
        platform.environment.executable_dir.reset();
        platform.audio = std::make_shared<MurmuringAudio>();
        platform.keys = std::make_shared<test::MemoryKeys>();
        platform.key = std::make_unique<test::ScriptedGlobalKey>();
        platform.picker = &shell.file_picker();
        platform.save_dialog = &shell.save_dialog();
        platform.browser = &browser;
        platform.windows = &shell;
        auto application = app::Application::setup(std::move(platform), std::cerr);
        if (!application) {
            state.SkipWithError(application.error().c_str());
            return;
        }
        (*application)->register_commands(router);
        shell.open_console();

        for (int i = 0; i < 200; ++i)
            (void)call({{"action", "submit"},
                        {"text", "第 " + std::to_string(i) +
                                     " 句：欢迎来到直播间，今天我们一起玩新游戏。"}});
        if (activity == Activity::Listening) {
            (void)call({{"action", "mute"}});
            (void)call({{"action", "listen"}});
        }
        auto settled = [&] {
            auto snapshot = call({{"action", "snapshot"}});
            if (!snapshot)
                return false;
            const auto& lines = (*snapshot)["lines"];
            return lines.size() == 200 &&
                   std::ranges::all_of(
                       lines, [](const json& line) { return line["state"] == "已出字幕"; }) &&
                   (*snapshot)["listening"] == (activity == Activity::Listening);
        };
        if (!test::loaded(shell.console_view()) || !test::run_until(settled, 30s)) {
            state.SkipWithError("the console did not get going");
        } else {
            // The page takes in the history and draws it once.
            idle_for(3s);
        }

        constexpr auto window = 10s;
        for (auto _ : state) {
            auto web = web_processes();
            auto web_spent = [&web] {
                double sum = 0;
                for (auto pid : web)
                    sum += cpu_ns(pid);
                return sum;
            };
            const double program_start = cpu_ns(::getpid());
            const double web_start = web_spent();
            auto started = std::chrono::steady_clock::now();
            idle_for(window);
            const double elapsed =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started)
                    .count();
            const double program = cpu_ns(::getpid()) - program_start;
            const double pages = web_spent() - web_start;
            program_ns += program;
            web_ns += pages;
            wall_ns += elapsed;
            shares.push_back((program + pages) / elapsed * 100);
            state.SetIterationTime(elapsed / 1e9);
        }
        (*application)->close_console();
        (*application)->join_stop(2s);
        runtime.shutdown();
        application->reset();
    }
    shell::MainContextOwner::drain();
    fs::remove_all(folder);
    state.counters["core_percent"] = percentile(shares, 0.5);
    state.counters["program_percent"] = wall_ns > 0 ? program_ns / wall_ns * 100 : 0;
    state.counters["web_percent"] = wall_ns > 0 ? web_ns / wall_ns * 100 : 0;
}

BENCHMARK_CAPTURE(ConsoleAtRest, idle, Activity::Idle)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConsoleAtRest, listening, Activity::Listening)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace parlox

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == parlox::cloud_option)
        return parlox::serve_simulated_cloud(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
