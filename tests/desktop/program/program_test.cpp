// The program `parlox` as users and scripts run it, against the private D-Bus, keyring and
// PulseAudio of scripts/test-env, the cloud simulators in this process and X displays of
// the test's own: without a display, over --bridge with the global key, and its console
// window closed during a run.

#include "desktop/studio/cloud.hpp"
#include "parlox/mockcloud/hypotheses.hpp"
#include "parlox/util/text.hpp"
#include "platform/audio/pulse_support.hpp"
#include "screen_reader.hpp"
#include "support/private_display.hpp"
#include "support/raw_socket.hpp"
#include "support/x_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

namespace parlox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace parlox::test;

// `parlox --bridge` with its standard input and output in the test's hands.
class Bridge {
public:
    explicit Bridge(const std::vector<std::string>& env) {
        // The program may end before it has read all that was sent.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> environment = env;
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            char* args[] = {const_cast<char*>(PARLOX), const_cast<char*>("--bridge"), nullptr};
            ::execve(PARLOX, args, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Bridge() {
        end_input();
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // One command's answer line, or nothing after `limit`.
    std::optional<json> call(const std::string& command, json args = json::object(),
                             std::chrono::milliseconds limit = 20s) {
        auto id = ++m_next;
        auto line = json{{"id", id}, {"command", command}, {"args", std::move(args)}}.dump() + "\n";
        if (!send(line))
            return std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_answers.contains(id)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_line(left))
                return std::nullopt;
        }
        auto answer = std::move(m_answers[id]);
        m_answers.erase(id);
        return answer;
    }
    std::optional<json> studio(const std::string& action, json members = json::object()) {
        members["action"] = action;
        auto answer = call("studio_command", {{"command", std::move(members)}});
        if (!answer || !answer->contains("ok"))
            return std::nullopt;
        return (*answer)["ok"];
    }

    // Writes the bytes whole, however many; false when the program stopped reading.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto written = ::write(m_in, bytes.data(), bytes.size());
            if (written <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // The answers that came without a number for an id, up to now.
    std::vector<json> unnumbered() {
        while (read_line(0ms)) {
        }
        return m_unnumbered;
    }

    void end_input() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    // Nobody reads the answers any more.
    void end_output() {
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }
    pid_t pid() const { return m_pid; }
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    bool read_line(std::chrono::milliseconds limit) {
        for (;;) {
            auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                auto answer = json::parse(m_buffer.substr(0, end), nullptr, false);
                m_buffer.erase(0, end + 1);
                if (answer.is_object() && answer.contains("id") && answer["id"].is_number())
                    m_answers[answer["id"].get<int>()] = answer;
                else
                    m_unnumbered.push_back(answer);
                return true;
            }
            pollfd fd{m_out, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0)
                return false;
            char chunk[4096];
            auto got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_next = 0;
    std::string m_buffer;
    std::map<int, json> m_answers;
    std::vector<json> m_unnumbered;
};

// What a process holds in memory now, in KiB.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// Polls snapshots until `wanted` holds for one; the last snapshot seen.
json snapshot_until(Bridge& bridge, const std::function<bool(const json&)>& wanted,
                    std::chrono::seconds limit = 20s) {
    json last;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        last = bridge.studio("snapshot").value_or(json());
        if (last.is_object() && wanted(last))
            break;
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

// A PulseAudio server of the test's own with one microphone and one virtual cable, so the
// console finds exactly those two, whatever other tests add to the shared server.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const fs::path& dir) : m_dir(dir) {
        fs::create_directories(dir / "home/.config/pulse");
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        std::ofstream(dir / "home/.config/pulse/daemon.conf")
            << "default-sample-rate = 48000\nalternate-sample-rate = 48000\n";
        std::ofstream(dir / "default.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket()
            << "\nload-module module-null-sink sink_name=cable rate=48000 "
               "sink_properties=device.description=\"CABLE\\ Input\\ (VB-Audio\\ Virtual\\ "
               "Cable)\"\n"
               "load-module module-null-sink sink_name=mic_feed "
               "sink_properties=device.description=Feed\n"
               "load-module module-remap-source source_name=mic master=mic_feed.monitor "
               "source_properties=device.description=Microphone\n";
        m_daemon = Process(
            {"pulseaudio", "--daemonize=no", "--system=no", "--disallow-exit",
             "--exit-idle-time=-1", "--disable-shm=yes", "-n", "-F", (dir / "default.pa").string()},
            // Off the session bus: the shared server owns PulseAudio's name
            // there, and a second claim would stop this one.
            {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
             "HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
             "PULSE_RUNTIME_PATH=" + (dir / "run").string()});
        m_ready = eventually(
            [&] { return shell_output(pactl("info") + " >/dev/null 2>&1 && echo up") == "up"; });
    }

    bool ready() const { return m_ready; }
    std::string server() const { return "unix:" + socket(); }
    std::string pactl(const std::string& arguments) const {
        return "PULSE_SERVER=" + server() + " pactl " + arguments;
    }

private:
    std::string socket() const { return (m_dir / "native").string(); }

    fs::path m_dir;
    Process m_daemon;
    bool m_ready = false;
};

// Streams on the sound server that belong to a process: its playbacks and recordings.
int streams_of(const PrivateSoundServer& sound, pid_t pid) {
    auto listing =
        shell_output(sound.pactl("list sink-inputs") + "; " + sound.pactl("list source-outputs"));
    int count = 0;
    auto needle = "application.process.id = \"" + std::to_string(pid) + "\"";
    for (auto at = listing.find(needle); at != std::string::npos; at = listing.find(needle, at + 1))
        ++count;
    return count;
}

class Program : public testing::Test {
protected:
    void SetUp() override {
        if (!x_tests_enabled() || !std::getenv("PARLOX_TEST_PULSE"))
            GTEST_SKIP() << "needs the services of scripts/test-env";
        std::string pattern = (fs::temp_directory_path() / "parlox-program-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        fs::create_directories(app_dir());
        std::ofstream(m_home / "config.json") << m_cloud.config().dump();
        m_sound.emplace(m_home / "sound");
        ASSERT_TRUE(m_sound->ready());
        m_accessibility.emplace(m_home);
    }
    void TearDown() override { fs::remove_all(m_home); }

    fs::path app_dir() const { return m_home / "config" / "com.parlox.app"; }

    // The program's environment: its own folders, the simulators' configuration, its own
    // sound server and accessibility bus, and the display when there is one.
    std::vector<std::string> environment(const std::string& display = "") const {
        return {"HOME=" + m_home.string(),
                "PULSE_SERVER=" + m_sound->server(),
                "XDG_CONFIG_HOME=" + (m_home / "config").string(),
                "XDG_DATA_HOME=" + (m_home / "data").string(),
                "ZMV_CONFIG=" + (m_home / "config.json").string(),
                "AT_SPI_BUS_ADDRESS=" + m_accessibility->address(),
                "DISPLAY=" + display,
                "WAYLAND_DISPLAY="};
    }

    void prefer_hold() const {
        std::ofstream(app_dir() / "preferences.json") << R"({"talkMode":"hold"})";
    }

    fs::path m_home;
    studio::test::Cloud m_cloud;
    std::optional<PrivateSoundServer> m_sound;
    std::optional<AccessibilityBus> m_accessibility;
};

TEST_F(Program, WithoutADisplayTheConsoleSaysSoAndFails) {
    Process console({PARLOX}, environment(), -1, false);
    EXPECT_EQ(console.wait_exit(20s), 1);
}

TEST_F(Program, BridgeWithoutADisplayServesTheCommands) {
    std::ofstream(app_dir() / "product.json") << R"({"retired": true})";
    Bridge bridge(environment());
    EXPECT_EQ(bridge.call("account_configured"), (json{{"id", 1}, {"ok", false}}));
    auto consent = bridge.call("voice_consent");
    ASSERT_TRUE(consent);
    EXPECT_EQ((*consent)["ok"]["version"], "2026-11-23");
    EXPECT_TRUE(bridge.call("open_captions")->contains("error"));
    EXPECT_EQ(bridge.call("voice_clone_progress"), (json{{"id", 4}, {"ok", {{"step", "idle"}}}}));
    EXPECT_EQ(bridge.call("studio_command", {{"command", {{"action", "language_options"}}}})
                  ->at("ok")
                  .contains("pttHotkey"),
              false);
    auto snapshot = bridge.studio("snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["platform"], "linux");
    EXPECT_EQ((*snapshot)["pttHotkey"], false);
    EXPECT_FALSE(fs::exists(app_dir() / "product.json"));

    // The end of the input ends the program as closing the console would.
    bridge.end_input();
    EXPECT_EQ(bridge.wait_exit(10s), 0);
}

// A line of any length costs the program no more than its limit: one past it is refused
// without being held, and a long unknown name is not echoed back whole.
TEST_F(Program, BridgeRefusesLinesPastItsLimitWithoutHoldingThem) {
    Bridge bridge(environment());
    ASSERT_TRUE(bridge.call("account_configured"));
    const auto before = resident_kib(bridge.pid());
    ASSERT_TRUE(bridge.send(std::string(std::size_t{64} << 20, 'x')));
    EXPECT_LT(resident_kib(bridge.pid()) - before, 32 * 1024);
    ASSERT_TRUE(bridge.send("\n"));

    auto named = bridge.call(std::string(std::size_t{512} << 10, 'a'));
    ASSERT_TRUE(named && (*named)["error"].is_string());
    ASSERT_LT((*named)["error"].get<std::string>().size(), 100U);
    EXPECT_EQ((*named)["error"], "未知命令：" + std::string(64, 'a') + "…");
    EXPECT_EQ(
        bridge.unnumbered(),
        std::vector<json>{(json{{"id", nullptr}, {"error", "请求过长（超过 1 MiB），未执行。"}})});
    EXPECT_EQ(bridge.call("account_configured"), (json{{"id", 3}, {"ok", false}}));
}

// A reader that goes away ends the program as the end of its input would, runs included,
// instead of a SIGPIPE killing it on its next answer.
TEST_F(Program, BridgeEndsInOrderWhenNobodyReadsItsAnswers) {
    Bridge bridge(environment());
    ASSERT_TRUE(bridge.studio("input", {{"id", "mic"}}));
    ASSERT_TRUE(bridge.studio("output", {{"id", "cable"}}));
    ASSERT_TRUE(bridge.studio("listen"));
    const auto pid = bridge.pid();
    ASSERT_TRUE(eventually([&] { return streams_of(*m_sound, pid) > 0; }));

    bridge.end_output();
    bridge.send(
        R"({"id": 9, "command": "studio_command", "args": {"command": {"action": "snapshot"}}})"
        "\n");
    EXPECT_EQ(bridge.wait_exit(10s), 0);
    EXPECT_EQ(streams_of(*m_sound, pid), 0);
}

// Whatever stands in place of the program's files, it starts and answers at once: a FIFO or
// a device is refused, and what a writer killed mid-write left is gone.
TEST_F(Program, FilesThatAreNoRegularFilesNeverHoldIt) {
    fs::create_symlink("/dev/zero", app_dir() / "preferences.json");
    ASSERT_EQ(::mkfifo((app_dir() / "preferences.tmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((app_dir() / "voice-catalog.json").c_str(), 0600), 0);
    std::ofstream(app_dir() / "clones.json.tmp") << "[{";
    Bridge bridge(environment());
    auto error_of = [](const std::optional<json>& answer) {
        return answer ? answer->value("error", "") : "no answer";
    };

    auto snapshot = bridge.studio("snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["notice"], "读取偏好设置失败：不是普通文件");
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_dir() / "preferences.tmp")));
    EXPECT_FALSE(fs::exists(app_dir() / "clones.json.tmp"));
    EXPECT_EQ(error_of(bridge.call("voice_catalog")), "不是普通文件");
    json hold = {{"action", "preferences"}, {"preferences", {{"talkMode", "hold"}}}};
    EXPECT_EQ(error_of(bridge.call("studio_command", {{"command", hold}})),
              "保存偏好设置失败：替换文件失败：不是普通文件");
    EXPECT_TRUE(fs::is_symlink(app_dir() / "preferences.json"));

    bridge.end_input();
    EXPECT_EQ(bridge.wait_exit(10s), 0);
}

// What OBS would show: the overlay's caption events follow the lines the studio makes,
// with nobody asking for snapshots, and its address works only with the token.
TEST_F(Program, OverlayStreamsTheCaptionsOfTheRun) {
    // Programs of other tests start beside this one and try the overlay's usual port first,
    // so one of them could take it between this program's two starts. A free port of its
    // own, kept as the program keeps it, is the one this test's program keeps using.
    std::uint16_t port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    std::ofstream(app_dir() / "overlay.json") << json{{"port", port}}.dump();

    Bridge bridge(environment());
    auto url = bridge.call("overlay_url");
    ASSERT_TRUE(url && (*url)["ok"].is_string()) << url.value_or(json()).dump();
    const auto address = (*url)["ok"].get<std::string>();
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(port) + "/")) << address;
    const auto authority = address.substr(7, address.find('/', 7) - 7);
    const auto query = address.substr(address.find('?'));

    const auto host = "\r\nHost: " + authority + "\r\n\r\n";

    test::RawSocket wrong(authority);
    wrong.send("GET /captions?token=0 HTTP/1.1" + host);
    EXPECT_TRUE(wrong.receive_all().starts_with("HTTP/1.1 403 Forbidden\r\n"));

    test::RawSocket events(authority);
    events.send("GET /events" + query + " HTTP/1.1" + host);
    EXPECT_NE(events.receive_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
    EXPECT_NE(events.receive_until("\n\n").find("retry:"), std::string::npos);
    EXPECT_EQ(events.receive_until("\n\n"), "data: {\"lines\":[]}\n\n");

    // The translation comes after the submit's answer; only the overlay hears of it.
    ASSERT_TRUE(bridge.studio("submit", {{"text", "你好"}}));
    json shown;
    while (shown.empty() || shown["lines"][0]["target"] == "") {
        auto event = events.receive_until("\n\n");
        ASSERT_TRUE(event.starts_with("data: ")) << event;
        shown = json::parse(event.substr(6));
        ASSERT_EQ(shown["lines"].size(), 1u) << shown.dump();
    }
    EXPECT_EQ(shown["lines"][0]["id"], "typed-1");
    EXPECT_EQ(shown["lines"][0]["source"], "你好");

    // The address lasts beyond this start.
    bridge.end_input();
    EXPECT_EQ(bridge.wait_exit(10s), 0);
    Bridge again(environment());
    EXPECT_EQ(again.call("overlay_url")->at("ok"), address);
}

class ProgramOnADisplay : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_display.ready());
        m_x.emplace(m_display.name());
        ASSERT_TRUE(m_x->connected());
    }

    // The F4 key is held by some client: ours when the program registered it.
    bool f4_taken() { return m_x->grabbed_elsewhere(keysym_f4); }

    // A screenshot of the whole display in `shot`; false when none could be taken.
    bool screenshot(const fs::path& shot) const {
        return shell_output("import -display " + m_display.name() + " -window root " +
                            shot.string() + " && echo taken") == "taken";
    }
    // A blank window has a handful of colours and the page's start-up line a few hundred;
    // the console with its text and controls many more.
    static bool shows_the_console(const fs::path& shot) {
        auto counted = shell_output("convert " + shot.string() + " -format %k info:");
        return !counted.empty() && std::stoi(counted) > 600;
    }
    // Waits for the console to show itself (that screenshot is kept in `shot`) and for its
    // first snapshot, which registers F4 in hold mode.
    bool console_ready(const fs::path& shot) {
        return eventually([&] { return screenshot(shot) && shows_the_console(shot); }, 30s) &&
               eventually([&] { return f4_taken(); }, 30s);
    }

    PrivateDisplay m_display;
    std::optional<XClient> m_x;
};

TEST_F(ProgramOnADisplay, F4HoldsTheMicrophoneRunInHoldMode) {
    Bridge bridge(environment(m_display.name()));
    auto held = bridge.studio("preferences", {{"preferences", {{"talkMode", "hold"}}}});
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["pttHotkey"], true);
    EXPECT_TRUE(f4_taken());
    ASSERT_TRUE(bridge.studio("input", {{"id", "mic"}}));
    ASSERT_TRUE(bridge.studio("output", {{"id", "cable"}}));

    m_x->key(keysym_f4, true);
    auto listening = snapshot_until(bridge, [](const json& s) { return s["listening"] == true; });
    EXPECT_EQ(listening["listening"], true);
    // Held past the key's auto-repeat: still the same run.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(bridge.studio("snapshot")->at("listening"), true);

    m_x->key(keysym_f4, false);
    auto released = snapshot_until(
        bridge, [](const json& s) { return s["listening"] == false && s["requesting"] == false; });
    EXPECT_EQ(released["listening"], false);
    EXPECT_EQ(released["notice"], "");
}

TEST_F(ProgramOnADisplay, F4IsTakenOnlyInHoldMode) {
    Bridge bridge(environment(m_display.name()));
    EXPECT_EQ(bridge.studio("snapshot")->at("pttHotkey"), false);
    EXPECT_FALSE(f4_taken());
    EXPECT_EQ(
        bridge.studio("preferences", {{"preferences", {{"talkMode", "hold"}}}})->at("pttHotkey"),
        true);
    EXPECT_TRUE(f4_taken());
    EXPECT_EQ(bridge.studio("preferences", {{"preferences", {{"talkMode", "continuous"}}}})
                  ->at("pttHotkey"),
              false);
    EXPECT_FALSE(f4_taken());
}

TEST_F(ProgramOnADisplay, F4HeldByAnotherProgramIsNotRegistered) {
    XClient other(m_display.name());
    ASSERT_TRUE(other.grab(keysym_f4));
    Bridge bridge(environment(m_display.name()));
    EXPECT_EQ(
        bridge.studio("preferences", {{"preferences", {{"talkMode", "hold"}}}})->at("pttHotkey"),
        false);
    other.key(keysym_f4, true);
    other.key(keysym_f4, false);
    EXPECT_EQ(bridge.studio("snapshot")->at("listening"), false);
}

// The console on a display: F4 (hold mode) starts a run, then the console is closed as
// with its close button.
TEST_F(ProgramOnADisplay, ClosingTheConsoleDuringARunEndsTheProgram) {
    prefer_hold();
    Process console({PARLOX}, environment(m_display.name()), -1, false);
    ASSERT_TRUE(console_ready(m_home / "console.png"));
    m_x->key(keysym_f4, true);
    ASSERT_TRUE(eventually([&] { return streams_of(*m_sound, console.pid()) > 0; }));

    auto windows = m_x->windows_titled("帕洛 Parlox");
    ASSERT_EQ(windows.size(), 1U);
    m_x->request_close(windows.front());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(console.wait_exit(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    m_x->key(keysym_f4, false);
    EXPECT_EQ(streams_of(*m_sound, console.pid()), 0);
}

// Processes whose command line mentions `text`.
int processes_mentioning(const std::string& text) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline");
        std::string line(std::istreambuf_iterator<char>(file), {});
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The console in Chromium's application window (parlox --browser), titled by its page once
// loaded and showing the console once its first snapshot came over the socket; closing the
// window ends the program, and the browser ends with its last window (the screenshot is
// kept beside the test as browser_console_window.png).
TEST_F(ProgramOnADisplay, TheBrowsersConsoleWindowClosesTheProgram) {
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "needs Chromium";
    Process console({PARLOX, "--browser"}, environment(m_display.name()));
    std::vector<xcb_window_t> windows;
    ASSERT_TRUE(
        eventually([&] { return !(windows = m_x->windows_titled("帕洛 Parlox")).empty(); }, 60s));
    ASSERT_EQ(windows.size(), 1U);
    // The dock at the bottom of the window is drawn once the first snapshot came.
    const auto shot = fs::current_path() / "browser_console_window.png";
    const auto dock_colours = [&] {
        auto counted =
            shell_output("convert '" + shot.string() + "[1130x120+10+660]' -format %k info:");
        return counted.empty() ? 0 : std::stoi(counted);
    };
    EXPECT_TRUE(eventually([&] { return screenshot(shot) && dock_colours() > 100; }, 30s));
    const auto profile = (m_home / "data/com.parlox.app/browser").string();
    EXPECT_GT(processes_mentioning(profile), 0);

    m_x->request_close(windows.front());
    EXPECT_EQ(console.wait_exit(20s), 0);
    EXPECT_TRUE(eventually([&] { return processes_mentioning(profile) == 0; }, 20s));
}

// What a newcomer sees: the console page, with its Chinese text (the screenshot is kept
// beside the test as console.png).
TEST_F(ProgramOnADisplay, ConsoleShowsThePage) {
    prefer_hold();
    Process console({PARLOX}, environment(m_display.name()));
    EXPECT_TRUE(console_ready(fs::current_path() / "console.png"));
}

// What the demo recording says, as the simulated recogniser hears it and the simulated
// translator puts it in English.
const std::vector<mockcloud::FunAsrSentence> recorded{{"大家好，欢迎来到直播间。", 4237},
                                                      {"今天我们用 OBS 一起玩新游戏。", 4299},
                                                      {"喜欢的话请点个关注。", 4110}};
mockcloud::MtServiceScript in_english() {
    mockcloud::MtServiceScript script;
    script.translations = {
        {"大家好，欢迎来到直播间。", "Hello everyone, welcome to the live stream."},
        {"今天我们用 OBS 一起玩新游戏。", "Today we are playing a new game together with OBS."},
        {"喜欢的话请点个关注。", "If you like it, please give us a follow."}};
    return script;
}

// How many pixels of the stage, between the title bar and the dock, two screenshots of the
// console differ in.
double stage_pixels_differing(const fs::path& one, const fs::path& other) {
    const std::string stage = "[1130x550+0+56]";
    auto counted = shell_output("compare -metric AE '" + one.string() + stage + "' '" +
                                other.string() + stage + "' null: 2>&1");
    try {
        return std::stod(counted);
    } catch (const std::exception&) {
        return -1;
    }
}

// A live run as a streamer makes one: F4 held while the demo recording plays into the
// microphone, then the console shows the newest line and its translation, read back as a
// screen reader reads it (the screenshot is kept beside the test as live_captions.png).
TEST_F(ProgramOnADisplay, ConsoleShowsTheCaptionsOfALiveRun) {
    studio::test::Cloud cloud(recorded, {}, in_english());
    std::ofstream(m_home / "config.json") << cloud.config().dump();
    prefer_hold();
    Process console({PARLOX}, environment(m_display.name()));
    const auto idle = m_home / "idle.png";
    ASSERT_TRUE(console_ready(idle));

    m_x->key(keysym_f4, true);
    ASSERT_TRUE(eventually([&] { return streams_of(*m_sound, console.pid()) > 0; }, 30s));
    const auto recording = fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";
    EXPECT_EQ(shell_output("PULSE_SERVER=" + m_sound->server() + " paplay --device=mic_feed " +
                           recording.string() + " && echo played"),
              "played");
    m_x->key(keysym_f4, false);

    ScreenReader reader(m_accessibility->address());
    std::vector<std::string> shown;
    const auto captioned = [&] {
        shown = reader.texts_of(console.pid());
        return std::ranges::count(shown, "喜欢的话请点个关注。") == 1 &&
               std::ranges::count(shown, "If you like it, please give us a follow.") == 1;
    };
    ASSERT_TRUE(eventually(captioned, 60s)) << testing::PrintToString(shown);

    // Once drawn, the stage stays as it is until the next line.
    const auto shot = fs::current_path() / "live_captions.png";
    const auto previous = m_home / "previous.png";
    fs::remove(shot);
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code first;
            fs::copy_file(shot, previous, fs::copy_options::overwrite_existing, first);
            return screenshot(shot) && stage_pixels_differing(idle, shot) > 5000 &&
                   stage_pixels_differing(previous, shot) == 0;
        },
        30s));
}

// The demo as scripts/run starts it, with a glossary: the demo's services (their recogniser
// shows a growing hypothesis every 400 ms, once revised), F4 held while the recording plays.
// The second sentence is spoken while the first is translated and spoken, which once lost
// and repeated characters of its draft. The draft shown is always one of the recogniser's
// hypotheses, whole; the screenshot of one is kept beside the test as
// draft_with_glossary.png.
TEST_F(ProgramOnADisplay, DuringADemoRunWithAGlossaryTheDraftShowsEveryCharacter) {
    const auto demo_config = m_home / "demo.json";
    Process services({PARLOX_DEMO_SERVICES, demo_config.string()});
    ASSERT_TRUE(
        eventually([&] { return fs::exists(demo_config) && fs::file_size(demo_config) > 0; }, 30s));
    fs::copy_file(demo_config, m_home / "config.json", fs::copy_options::overwrite_existing);
    std::ofstream(app_dir() / "preferences.json")
        << R"({"talkMode":"hold","glossary":[{"source":"直播间","target":"live room"}]})";
    Process console({PARLOX}, environment(m_display.name()));
    ASSERT_TRUE(console_ready(m_home / "idle.png"));

    m_x->key(keysym_f4, true);
    ASSERT_TRUE(eventually([&] { return streams_of(*m_sound, console.pid()) > 0; }, 30s));
    const auto recording = fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";
    Process speaker({"paplay", "--device=mic_feed", recording.string()},
                    {"PULSE_SERVER=" + m_sound->server()});

    const std::string second = "今天我们用 OBS 一起玩新游戏。";
    std::vector<std::string> hypotheses;
    for (const auto& hypothesis : mockcloud::hypotheses_of(second, 4299, 400))
        hypotheses.push_back(hypothesis.text);
    ScreenReader reader(m_accessibility->address());
    // The draft on screen, and whether the line above it is the first sentence in English,
    // with the glossary's term that was protected from the translator.
    std::vector<std::string> shown;
    const auto draft_of = [&]() -> std::string {
        shown = reader.texts_of(console.pid());
        for (const auto& text : shown) {
            if (text.starts_with("今") && text != second)
                return text;
        }
        return {};
    };
    const auto glossary_kept = [&] {
        return std::ranges::count(shown, "Hello everyone, welcome to the live room.") == 1;
    };
    // Well into the sentence, and the same before and after the screenshot.
    const auto shot = fs::current_path() / "draft_with_glossary.png";
    std::string draft;
    ASSERT_TRUE(eventually(
        [&] {
            draft = draft_of();
            return count_chars(draft) >= 9 && glossary_kept() && screenshot(shot) &&
                   draft_of() == draft;
        },
        30s))
        << draft << testing::PrintToString(shown);
    EXPECT_NE(std::ranges::find(hypotheses, draft), hypotheses.end())
        << draft << " is none of " << testing::PrintToString(hypotheses);

    ASSERT_EQ(speaker.wait_exit(30s), 0);
    m_x->key(keysym_f4, false);
    EXPECT_TRUE(eventually(
        [&] {
            shown = reader.texts_of(console.pid());
            return std::ranges::count(shown, "If you like it, please give us a follow.") == 1;
        },
        60s))
        << testing::PrintToString(shown);
}

// The dock during a demo run, as scripts/run starts it: F4 held while the recording plays,
// and once the first sentence has been spoken the dock shows its delay and the run's median
// (the screenshot of the dock is kept beside the test as dock_delay.png).
TEST_F(ProgramOnADisplay, DockShowsTheDelayDuringADemoRun) {
    const auto demo_config = m_home / "demo.json";
    Process services({PARLOX_DEMO_SERVICES, demo_config.string()});
    ASSERT_TRUE(
        eventually([&] { return fs::exists(demo_config) && fs::file_size(demo_config) > 0; }, 30s));
    fs::copy_file(demo_config, m_home / "config.json", fs::copy_options::overwrite_existing);
    prefer_hold();
    Process console({PARLOX}, environment(m_display.name()));
    ASSERT_TRUE(console_ready(m_home / "idle.png"));

    m_x->key(keysym_f4, true);
    ASSERT_TRUE(eventually([&] { return streams_of(*m_sound, console.pid()) > 0; }, 30s));
    const auto recording = fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";
    Process speaker({"paplay", "--device=mic_feed", recording.string()},
                    {"PULSE_SERVER=" + m_sound->server()});

    // What the dock says of the delays, as a screen reader reads it.
    ScreenReader reader(m_accessibility->address());
    std::vector<std::string> shown;
    const auto delays = [&]() -> std::string {
        shown = reader.texts_of(console.pid());
        for (const auto& text : shown) {
            if (text.starts_with("本次收音的译音延迟："))
                return text;
        }
        return {};
    };
    // Live, with figures, and the same before and after the screenshot.
    const auto screen = m_home / "screen.png";
    std::string said;
    ASSERT_TRUE(eventually(
        [&] {
            said = delays();
            return said.find("上句 ") != std::string::npos &&
                   said.find("上句暂无") == std::string::npos && screenshot(screen) &&
                   delays() == said;
        },
        30s))
        << said << testing::PrintToString(shown);
    EXPECT_NE(said.find("中位 "), std::string::npos) << said;
    const auto shot = fs::current_path() / "dock_delay.png";
    EXPECT_EQ(shell_output("convert '" + screen.string() + "' -crop 1130x150+0+590 +repage '" +
                           shot.string() + "' && echo cropped"),
              "cropped");

    ASSERT_EQ(speaker.wait_exit(30s), 0);
    m_x->key(keysym_f4, false);
}

} // namespace
} // namespace parlox
