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

#include "parlox/app/commands.hpp"
#include "parlox/fakes/fake_audio_system.hpp"
#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"
#include "parlox/studio/controller.hpp"

#include "desktop/shell/web_support.hpp"
#include "support/memory_keys.hpp"
#include "support/private_display.hpp"
#include "support/x_client.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <thread>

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

} // namespace
} // namespace parlox

BENCHMARK_MAIN();
