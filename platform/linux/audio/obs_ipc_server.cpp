// The audio pipe on Linux: a Unix-domain socket, by default $XDG_RUNTIME_DIR/zmv-audio.
// Only processes of the same user may connect, and the socket file is private to it.

#include "parlox/audio/obs_pipe.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace parlox {

namespace {

using namespace std::chrono_literals;
using boost::asio::local::stream_protocol;
constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// The socket file this server created; removed when serving ends, unless something else
// has taken its place meanwhile.
class SocketFile {
public:
    SocketFile(std::string path, ino_t inode) : m_path(std::move(path)), m_inode(inode) {}
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    ~SocketFile() {
        struct stat now {};
        if (::lstat(m_path.c_str(), &now) == 0 && now.st_ino == m_inode)
            ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    ino_t m_inode;
};

// Held by the serving process on "<socket>.lock" for as long as it serves, so a second
// process can tell a live server from a socket file that a dead one left behind without
// connecting to it: the live server would take that connection for the plug-in. The lock
// file itself stays, as removing it would let two processes lock different files.
class NameLock {
public:
    static Result<NameLock> take(const std::string& socket_path) {
        auto path = socket_path + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return fail(std::strerror(errno));
        NameLock lock(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return fail(std::strerror(errno == EWOULDBLOCK ? EADDRINUSE : errno));
        return lock;
    }
    NameLock(NameLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    NameLock& operator=(NameLock&&) = delete;
    ~NameLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    explicit NameLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// Members go in reverse order: the socket file is removed before the name is released.
struct Listener {
    NameLock name;
    std::unique_ptr<SocketFile> file;
    stream_protocol::acceptor acceptor;
};

Result<Listener> listen_at(const boost::asio::any_io_executor& executor, const std::string& path) {
    if (path.empty())
        return fail("XDG_RUNTIME_DIR is not set");
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return fail(std::strerror(ENAMETOOLONG));
    auto name = NameLock::take(path);
    if (!name)
        return fail(name.error());
    // Whoever bound a socket here has stopped serving: it is stale.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(path.c_str());

    stream_protocol::acceptor acceptor(executor);
    boost::system::error_code error;
    acceptor.open(stream_protocol(), error);
    if (error)
        return fail(error.message());
    // Set before bind so the file is never reachable by others, whatever the umask.
    ::fchmod(acceptor.native_handle(), S_IRUSR | S_IWUSR);
    acceptor.bind(stream_protocol::endpoint(path), error);
    if (error)
        return fail(error.message());
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    struct stat bound {};
    ::lstat(path.c_str(), &bound);
    auto file = std::make_unique<SocketFile>(path, bound.st_ino);
    acceptor.listen(1, error);
    if (error)
        return fail(error.message());
    return Listener{std::move(*name), std::move(file), std::move(acceptor)};
}

bool same_user(stream_protocol::socket& client) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(client.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

// Awaits that report errors as values also report an abort that way; the task checks
// for it afterwards, or it would serve on after being told to stop.
Task<bool> aborted() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none;
}

// Streams frames to one client until a write fails or the queue closes.
Task<void> stream_to(stream_protocol::socket& client, ObsPipeState& state) {
    for (;;) {
        auto frame = co_await state.queue.pop();
        if (!frame)
            co_return;
        auto [error, written] =
            co_await boost::asio::async_write(client, boost::asio::buffer(*frame), use_tuple);
        if (error)
            co_return;
    }
}

// Serves one client at a time until the task is aborted.
Task<void> serve(std::shared_ptr<ObsPipeState> state, std::string path) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = listen_at(executor, path);
    if (!listener) {
        std::cerr << "[obs_ipc] 命名管道创建失败：" << listener.error() << "\n";
        co_return;
    }
    boost::asio::steady_timer pause(executor);
    for (;;) {
        stream_protocol::socket client(executor);
        auto [error] = co_await listener->acceptor.async_accept(client, use_tuple);
        if (co_await aborted())
            co_return;
        if (error) {
            pause.expires_after(500ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
            continue;
        }
        if (!same_user(client))
            continue;
        state->set_connected(true);
        co_await stream_to(client, *state);
        // A new client must never hear what was meant for the last one.
        state->set_connected(false);
        state->queue.clear();
        if (co_await aborted())
            co_return;
    }
}

class UnixObsIpcServer final : public ObsIpcServer {
public:
    UnixObsIpcServer(Executor executor, std::string path)
        : m_task(spawn(std::move(executor), serve(m_state, std::move(path)))) {}

    ~UnixObsIpcServer() override { shutdown(); }

    void shutdown() override {
        m_state->set_connected(false);
        // Ends a streaming connection at once; the abort ends the task wherever it waits.
        m_state->queue.close();
        m_task.abort();
    }

private:
    TaskHandle<void> m_task;
};

} // namespace

std::unique_ptr<ObsIpcServer> ObsIpcServer::start_named(Executor executor, std::string name) {
    return std::make_unique<UnixObsIpcServer>(std::move(executor), std::move(name));
}

std::unique_ptr<ObsIpcServer> ObsIpcServer::start(Executor executor) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = runtime && *runtime ? std::string(runtime) + "/zmv-audio" : "";
    return start_named(std::move(executor), std::move(path));
}

} // namespace parlox
