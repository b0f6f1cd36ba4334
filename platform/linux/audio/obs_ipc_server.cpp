// The audio pipe on Linux: a Unix-domain socket, by default $XDG_RUNTIME_DIR/zmv-audio.
// Only processes of the same user may connect, and the socket file is private to it.

#include "parlox/audio/obs_pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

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

// A socket file left behind by a process that died is taken over; one that still answers
// belongs to a running server.
Status clear_stale_socket(const std::string& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0 || !S_ISSOCK(existing.st_mode))
        return {};
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return fail(std::strerror(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    auto answered = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    auto error = errno;
    ::close(probe);
    if (answered)
        return fail(std::strerror(EADDRINUSE));
    if (error == ECONNREFUSED)
        ::unlink(path.c_str());
    return {};
}

struct Listener {
    stream_protocol::acceptor acceptor;
    std::unique_ptr<SocketFile> file;
};

Result<Listener> listen_at(const boost::asio::any_io_executor& executor, const std::string& path) {
    if (path.empty())
        return fail("XDG_RUNTIME_DIR is not set");
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return fail(std::strerror(ENAMETOOLONG));
    if (auto cleared = clear_stale_socket(path); !cleared)
        return fail(cleared.error());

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
    return Listener{std::move(acceptor), std::move(file)};
}

bool same_user(stream_protocol::socket& client) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(client.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

struct Control {
    std::atomic<bool> shutdown{false};
    boost::asio::cancellation_signal cancel;
};

// Streams frames to one client until a write fails or the server shuts down.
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

Task<void> serve(std::shared_ptr<ObsPipeState> state, std::shared_ptr<Control> control,
                 std::string path) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = listen_at(executor, path);
    if (!listener) {
        std::cerr << "[obs_ipc] 命名管道创建失败：" << listener.error() << "\n";
        co_return;
    }
    boost::asio::steady_timer pause(executor);
    while (!control->shutdown.load()) {
        stream_protocol::socket client(executor);
        auto [error] = co_await listener->acceptor.async_accept(client, use_tuple);
        if (control->shutdown.load())
            break;
        if (error) {
            pause.expires_after(500ms);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        if (!same_user(client))
            continue;
        state->set_connected(true);
        co_await stream_to(client, *state);
        // A new client must never hear what was meant for the last one.
        state->set_connected(false);
        state->queue.clear();
    }
}

class UnixObsIpcServer final : public ObsIpcServer {
public:
    UnixObsIpcServer(boost::asio::any_io_executor executor, std::string path)
        : m_executor(std::move(executor)) {
        boost::asio::co_spawn(
            m_executor, serve(m_state, m_control, std::move(path)),
            boost::asio::bind_cancellation_slot(m_control->cancel.slot(), boost::asio::detached));
    }

    ~UnixObsIpcServer() override { shutdown(); }

    void shutdown() override {
        if (m_control->shutdown.exchange(true))
            return;
        m_state->set_connected(false);
        m_state->queue.close();
        // The signal belongs to the run time's thread.
        boost::asio::post(m_executor, [control = m_control] {
            control->cancel.emit(boost::asio::cancellation_type::terminal);
        });
    }

private:
    boost::asio::any_io_executor m_executor;
    std::shared_ptr<Control> m_control{std::make_shared<Control>()};
};

} // namespace

std::unique_ptr<ObsIpcServer> ObsIpcServer::start_named(boost::asio::any_io_executor executor,
                                                        std::string name) {
    return std::make_unique<UnixObsIpcServer>(std::move(executor), std::move(name));
}

std::unique_ptr<ObsIpcServer> ObsIpcServer::start(boost::asio::any_io_executor executor) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = runtime && *runtime ? std::string(runtime) + "/zmv-audio" : "";
    return start_named(std::move(executor), std::move(path));
}

} // namespace parlox
