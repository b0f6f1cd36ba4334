#include "parlox/process/process.hpp"

#include "parlox/runtime/time.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

extern char** environ;

namespace parlox::process {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How often a program that closed its output is asked whether it has ended.
constexpr auto exit_poll = 20ms;

std::string system_reason(int error) {
    return std::system_category().message(error);
}

// Started programs not yet reaped: each start reaps those that have ended since, so none
// stays a zombie for long. The ones still running when this program ends are reaped by
// the system.
std::mutex started_mutex;
std::vector<pid_t> started;

void remember_started(pid_t pid) {
    std::lock_guard lock(started_mutex);
    std::erase_if(started, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
    started.push_back(pid);
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&m_attributes);
        // Signals this program blocks or ignores (SIGPIPE) are none of the child's business.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// `output`: the descriptor the child writes its standard output to; -1 for this
// program's own, unless `discard` sends output and errors nowhere.
Result<pid_t> spawn(const CommandLine& command, int output, bool discard) {
    if (command.empty() || command.front().empty())
        return fail(system_reason(ENOENT));
    std::vector<char*> arguments;
    for (const auto& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (discard) {
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    } else if (output >= 0) {
        ::posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO);
    }
    // Asio opens its sockets without close-on-exec: a child holding the listening socket
    // would keep the console's port from the next start, and one holding a page's
    // connection would keep it from ever ending.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    SpawnAttributes attributes;
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, arguments.front(), actions.get(), attributes.get(),
                               arguments.data(), environ);
    if (error != 0)
        return fail(system_reason(error));
    return pid;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

// A child this program waits for; one abandoned before it ended is stopped and reaped.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    ~Child() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once it has ended.
    std::optional<int> try_wait() {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return std::nullopt;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid;
};

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

Status start(const CommandLine& command, Output output) {
    auto pid = spawn(command, -1, output == Output::Discarded);
    if (!pid)
        return fail(std::move(pid.error()));
    remember_started(*pid);
    return {};
}

Task<Result<Finished>> run(CommandLine command, std::size_t output_limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        co_return fail(system_reason(errno));
    Descriptor read_end(ends[0]);
    Descriptor write_end(ends[1]);
    auto pid = spawn(command, write_end.get(), false);
    write_end.reset();
    if (!pid)
        co_return fail(std::move(pid.error()));
    Child child(*pid);

    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, read_end.release());
    Finished finished;
    std::array<char, 4096> piece{};
    for (;;) {
        auto [error, size] =
            co_await pipe.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted)
            co_return fail(system_reason(ECANCELED));
        if (error)
            break;
        auto kept = std::min(size, output_limit - finished.output.size());
        finished.output.append(piece.data(), kept);
    }
    // The output ended; the program is about to.
    for (;;) {
        if (auto status = child.try_wait()) {
            finished.status = *status;
            co_return finished;
        }
        co_await sleep_for(exit_poll);
    }
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path path(name);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        auto colon = folders.find(':');
        auto folder = folders.substr(0, colon);
        // An empty entry is the working folder.
        auto path = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (is_executable_file(path))
            return path;
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

bool is_administrator() {
    return ::geteuid() == 0;
}

} // namespace parlox::process
