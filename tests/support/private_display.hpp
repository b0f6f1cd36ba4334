#pragma once

// An X display of the test's own (Xvfb, and a window manager when asked for), so tests that
// grab the global key or open windows never meet another test's grabs and windows on the
// shared display of scripts/test-env.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace parlox::test {

// A child process, ended (with its process group) when this goes, and by the kernel when
// the test dies first, so no server outlives a crashed or killed test.
class Process {
public:
    Process() = default;
    // `env` entries "NAME=value" are added to (or replace) this process's environment;
    // `fd3` becomes the child's descriptor 3; `quiet` sends its output to /dev/null.
    Process(std::vector<std::string> argv, const std::vector<std::string>& env = {}, int fd3 = -1,
            bool quiet = true) {
        std::vector<std::string> environment = env;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            bool replaced = false;
            for (const auto& mine : env)
                replaced = replaced ||
                           mine.substr(0, mine.find('=') + 1) == text.substr(0, text.find('=') + 1);
            if (!replaced)
                environment.push_back(text);
        }
        auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> list;
            for (auto& s : strings)
                list.push_back(s.data());
            list.push_back(nullptr);
            return list;
        };
        auto args = pointers(argv);
        auto envp = pointers(environment);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here to exec.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            if (fd3 == 3)
                ::fcntl(3, F_SETFD, 0);
            else if (fd3 >= 0)
                ::dup2(fd3, 3);
            if (quiet) {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    Process(Process&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    Process& operator=(Process&& other) noexcept {
        if (this != &other) {
            stop();
            m_pid = std::exchange(other.m_pid, -1);
        }
        return *this;
    }
    ~Process() { stop(); }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The exit status once the process has ended by itself within `limit`; nothing if it
    // still runs then (it keeps running).
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    void stop() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

class PrivateDisplay {
public:
    enum class WindowManager { None, Openbox };

    explicit PrivateDisplay(std::string screen = "1280x800x24",
                            WindowManager manager = WindowManager::None) {
        // The write end becomes the server's descriptor 3; both ends are closed on exec.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_server = Process({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen},
                           {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd fd{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&fd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        m_name = ":" + number;
        if (manager == WindowManager::Openbox)
            m_manager = Process({"openbox", "--sm-disable"}, {"DISPLAY=" + m_name});
    }

    bool ready() const { return !m_name.empty(); }
    // ":N", for DISPLAY.
    const std::string& name() const { return m_name; }

private:
    Process m_server;
    Process m_manager;
    std::string m_name;
};

// Whether scripts/test-env is around (its X display stands for Xvfb being installed).
inline bool x_tests_enabled() {
    const char* display = std::getenv("PARLOX_TEST_DISPLAY");
    return display && *display;
}

} // namespace parlox::test
