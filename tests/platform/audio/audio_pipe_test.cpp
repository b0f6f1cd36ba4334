// The audio pipe served on a real Unix socket, read by a plain blocking client.

#include "parlox/audio/obs_pipe.hpp"
#include "parlox/runtime/runtime.hpp"
#include "support/run_task.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_task;
using Bytes = std::vector<std::uint8_t>;

// A plain client of the pipe, as the plug-in would be.
class Client {
public:
    // The server's socket file appears when it binds, a moment before it listens; a refused
    // connection is tried again for up to 5 s, as the plug-in would.
    explicit Client(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (attempt > 0) {
                ::close(m_fd);
                std::this_thread::sleep_for(10ms);
            }
            m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            m_connected =
                ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            if (m_connected || errno != ECONNREFUSED)
                break;
        }
        timeval limit{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~Client() { ::close(m_fd); }

    bool connected() const { return m_connected; }

    // Exactly `size` bytes, or fewer when the server closes or nothing comes for 5 s.
    Bytes read(std::size_t size) {
        Bytes bytes(size);
        std::size_t got = 0;
        while (got < size) {
            auto n = ::recv(m_fd, bytes.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    int m_fd{-1};
    bool m_connected{false};
};

class AudioPipe : public testing::Test {
protected:
    AudioPipe() {
        m_dir = std::filesystem::temp_directory_path() /
                ("parlox-pipe-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "zmv-audio").string();
        m_runner = std::thread([this] { m_context.run(); });
    }

    ~AudioPipe() override {
        m_work.reset();
        m_runner.join();
        std::filesystem::remove_all(m_dir);
    }

    // Servers are shut down before the run time stops.
    std::unique_ptr<ObsIpcServer> start() {
        return ObsIpcServer::start_named(m_context.get_executor(), m_path);
    }

    boost::asio::io_context m_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{
        m_context.get_executor()};
    std::thread m_runner;
    std::filesystem::path m_dir;
    std::string m_path;
};

TEST_F(AudioPipe, StreamsFramesToTheConnectedPlugin) {
    auto server = start();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_path); }));
    struct stat file {};
    ASSERT_EQ(::stat(m_path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u) << "the socket is the user's alone";

    auto sink = server->make_sink(48000);
    std::vector<std::int16_t> samples{1, 2, 3};
    EXPECT_FALSE(run_task(sink->write(samples)));

    Client client(m_path);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(eventually([&] { return server->is_connected(); }));
    ASSERT_TRUE(run_task(sink->write(samples)));
    ASSERT_TRUE(run_task(sink->close()));
    EXPECT_EQ(client.read(26), encode_obs_frame(48000, ObsFrameKind::Audio, samples));
    EXPECT_EQ(client.read(20), encode_obs_frame(48000, ObsFrameKind::EndOfStream, {}));

    server->shutdown();
    EXPECT_FALSE(server->is_connected());
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(m_path); }));
}

TEST_F(AudioPipe, ReconnectedPluginHearsOnlyNewAudio) {
    auto server = start();
    auto sink = server->make_sink(16000);
    std::vector<std::int16_t> old_audio{7, 7};
    std::vector<std::int16_t> new_audio{9};
    {
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_path); }));
        Client first(m_path);
        ASSERT_TRUE(eventually([&] { return server->is_connected(); }));
    }
    // The server notices the departure at its next write, which fails; that audio is gone.
    ASSERT_TRUE(eventually([&] {
        (void)run_task(sink->write(old_audio));
        return !server->is_connected();
    }));
    Client second(m_path);
    ASSERT_TRUE(eventually([&] { return server->is_connected(); }));
    ASSERT_TRUE(run_task(sink->write(new_audio)));
    EXPECT_EQ(second.read(22), encode_obs_frame(16000, ObsFrameKind::Audio, new_audio));
}

TEST_F(AudioPipe, SecondServerNeverConnectsAndIsNotTakenForAPlugin) {
    auto first = start();
    auto sink = first->make_sink(16000);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_path); }));
    testing::internal::CaptureStderr();
    auto second = start();
    std::this_thread::sleep_for(200ms);
    auto complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaint, "[obs_ipc] 命名管道创建失败：Address already in use\n");
    // Finding the name taken must not look like a plug-in to the server holding it.
    EXPECT_FALSE(first->is_connected());

    Client client(m_path);
    ASSERT_TRUE(eventually([&] { return first->is_connected(); }));
    EXPECT_FALSE(second->is_connected());
    std::vector<std::int16_t> samples{4, 5};
    ASSERT_TRUE(run_task(sink->write(samples)));
    EXPECT_EQ(client.read(24), encode_obs_frame(16000, ObsFrameKind::Audio, samples));
    second.reset();
    // The loser must not have removed the winner's socket.
    EXPECT_TRUE(std::filesystem::exists(m_path));
}

TEST_F(AudioPipe, SocketLeftByADeadServerIsTakenOver) {
    {
        // A bound socket nobody listens on any more, as a crash leaves it.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    auto server = start();
    std::this_thread::sleep_for(50ms);
    Client client(m_path);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(eventually([&] { return server->is_connected(); }));
}

TEST_F(AudioPipe, DefaultNameIsInTheUsersRuntimeFolder) {
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    auto server = ObsIpcServer::start(m_context.get_executor());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_dir / "zmv-audio"); }));
    Client client((m_dir / "zmv-audio").string());
    EXPECT_TRUE(eventually([&] { return server->is_connected(); }));
}

TEST_F(AudioPipe, SinksOfTheApplicationShareOneServerOnTheDefaultName) {
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    SharedObsServer shared;
    auto speech = shared.sink(m_context.get_executor(), 24000);
    auto tone = shared.sink(m_context.get_executor(), 48000);
    ASSERT_TRUE(speech && tone);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_dir / "zmv-audio"); }));
    Client client((m_dir / "zmv-audio").string());
    ASSERT_TRUE(eventually(
        [&] { return run_task((*speech)->write(std::vector<std::int16_t>{1})).has_value(); }));
    std::vector<std::int16_t> samples{2, 3};
    ASSERT_TRUE(run_task((*tone)->write(samples)));
    EXPECT_EQ(client.read(22),
              encode_obs_frame(24000, ObsFrameKind::Audio, std::vector<std::int16_t>{1}));
    EXPECT_EQ(client.read(24), encode_obs_frame(48000, ObsFrameKind::Audio, samples));
}

TEST_F(AudioPipe, FailureToStartTheSharedServerBreaksItForGood) {
    int starts = 0;
    SharedObsServer shared([&](Executor) -> std::unique_ptr<ObsIpcServer> {
        ++starts;
        throw std::bad_alloc();
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto sink = shared.sink(m_context.get_executor(), 16000);
        ASSERT_FALSE(sink);
        EXPECT_EQ(sink.error(), "OBS 服务端锁坏了");
    }
    EXPECT_EQ(starts, 1);
}

// The server's task belongs to the run time: shutting the run time down ends a server
// that nobody shut down, instead of waiting on it for ever.
TEST(AudioPipeRunTime, ShuttingTheRunTimeDownEndsTheServer) {
    auto dir = std::filesystem::temp_directory_path() /
               ("parlox-pipe-runtime-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "zmv-audio").string();
    // Left behind on purpose if the shutdown hangs, so the failure is reported, not a crash.
    auto* runtime = new Runtime(2);
    auto server = ObsIpcServer::start_named(runtime->executor(), path);
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(10ms);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([runtime, done] {
        runtime->shutdown();
        done->store(true);
    }).detach();
    for (int i = 0; i < 500 && !done->load(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done->load()) << "the run time waits on the pipe task";
    EXPECT_FALSE(std::filesystem::exists(path));
    server.reset();
    delete runtime;
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace parlox
