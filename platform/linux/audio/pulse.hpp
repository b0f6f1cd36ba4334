#pragma once

// Helpers shared by the PulseAudio backend (PipeWire's PulseAudio server speaks the same
// protocol).

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace parlox::pulse {

// Names the calling thread as tools such as top and gdb show it; the system keeps at most
// 15 bytes, so longer names are cut.
void name_current_thread(std::string_view name);

// A device thread whose end can be awaited. A source or sink closing from a task of the
// run time awaits the end without holding the run time's thread (a device thread may take
// tens of milliseconds to notice that it should stop), then joins a thread that has
// nothing left to do. Dropping an unjoined one joins it, blocking.
//
// Threading: owned by one holder; join() and the destructor are not called concurrently.
class DeviceThread {
public:
    DeviceThread() = default;
    // Runs body(args...) on a new thread; throws std::system_error when none can be made.
    template <typename Body, typename... Args>
    explicit DeviceThread(Body body, Args... args)
        // Listed though it is made first anyway: clang takes an unlisted member for an
        // uninitialized one when the thread body copies it.
        : m_finished(), m_thread([finished = m_finished, body = std::move(body),
                                  ... args = std::move(args)]() mutable {
              body(std::move(args)...);
              finished.set();
          }) {}
    DeviceThread(DeviceThread&&) = default;
    DeviceThread& operator=(DeviceThread&& other) noexcept {
        join_blocking();
        m_finished = std::move(other.m_finished);
        m_thread = std::move(other.m_thread);
        return *this;
    }
    ~DeviceThread() { join_blocking(); }

    // Waits for the thread to end, then joins it. Nothing to do once joined.
    Task<void> join();
    void join_blocking();

private:
    OneShot<> m_finished;
    std::thread m_thread;
};

// A device thread that has reported a successful start, with what it reported.
struct StartedThread {
    DeviceThread thread;
    std::uint32_t sample_rate;
};

// Runs `body(args..., report)` on a new thread and waits for the start-up report it sends:
// the device's rate or an error text. `cannot_start` prefixes the system's text when no
// thread can be made; `silent_exit` stands when the thread ends without a report.
template <typename Body, typename... Args>
Result<StartedThread> start_device_thread(const std::string& cannot_start,
                                          const std::string& silent_exit, Body body, Args... args) {
    std::promise<Result<std::uint32_t>> report;
    auto reported = report.get_future();
    DeviceThread thread;
    try {
        thread = DeviceThread(body, std::move(args)..., std::move(report));
    } catch (const std::system_error& error) {
        return fail(cannot_start + error.what());
    }
    Result<std::uint32_t> rate = fail(silent_exit);
    try {
        rate = reported.get();
    } catch (const std::future_error&) {
        // The thread ended without a word; the text above stands.
    }
    if (!rate)
        return fail(rate.error());
    return StartedThread{std::move(thread), *rate};
}

// One connection to the sound server with its own event thread (libpulse's threaded main
// loop). Callbacks run on that thread with the loop lock held; every other use of the
// context and its streams happens while a Lock is held.
class Loop {
public:
    // Connects to the default server (never spawning one); fails with the server's error.
    static Result<std::unique_ptr<Loop>> connect();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    class Lock {
    public:
        explicit Lock(Loop& loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop.m_mainloop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop.m_mainloop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Loop& m_loop;
    };

    // Lets the event thread run while the holder of a Lock blocks on something else.
    class Unlock {
    public:
        explicit Unlock(Loop& loop) : m_loop(loop) {
            pa_threaded_mainloop_unlock(m_loop.m_mainloop);
        }
        ~Unlock() { pa_threaded_mainloop_lock(m_loop.m_mainloop); }
        Unlock(const Unlock&) = delete;
        Unlock& operator=(const Unlock&) = delete;

    private:
        Loop& m_loop;
    };

    pa_context* context() const { return m_context; }
    bool context_ready() const;
    // The text of the context's last error.
    std::string error() const;

    // The following are called with the lock held.
    // Waits until a callback signals (or spuriously).
    void wait();
    // As wait, but returns after `timeout` at the latest.
    void wait_for(std::chrono::milliseconds timeout);
    // Lets the event thread run while the caller sleeps.
    void sleep_unlocked(std::chrono::milliseconds duration);
    // Waits for an operation to end; false when it could not be started.
    bool complete(pa_operation* operation);
    // Waits for a stream to become ready; false when it failed.
    bool wait_ready(pa_stream* stream);

    // A callback for any libpulse notification: wakes whoever waits.
    static void signal_callback(pa_context*, void* loop);
    static void stream_signal_callback(pa_stream*, void* loop);
    static void stream_data_callback(pa_stream*, std::size_t, void* loop);
    void signal() { pa_threaded_mainloop_signal(m_mainloop, 0); }

private:
    Loop() = default;

    pa_threaded_mainloop* m_mainloop{nullptr};
    pa_context* m_context{nullptr};
};

// Destroys a stream; the loop lock must be held.
struct StreamRelease {
    void operator()(pa_stream* stream) const;
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

// Calls `visit` for each entry of an info listing or lookup (pa_context_get_*_info*).
// `ok` is false when the server answered with an error (such as an unknown name).
template <typename Info> struct Visit {
    Loop& loop;
    std::function<void(const Info&)> visit;
    bool ok{true};

    static void callback(pa_context*, const Info* info, int eol, void* self) {
        auto& visitor = *static_cast<Visit*>(self);
        if (eol < 0)
            visitor.ok = false;
        else if (eol == 0 && info)
            visitor.visit(*info);
        if (eol != 0)
            visitor.loop.signal();
    }
};

// Records the outcome of an operation that answers success or failure.
struct Success {
    Loop& loop;
    bool ok{false};

    static void stream_callback(pa_stream*, int success, void* self);
    static void context_callback(pa_context*, int success, void* self);
};

// The stream formats this program uses: mono signed 16-bit little-endian.
pa_sample_spec mono_s16(std::uint32_t rate);

} // namespace parlox::pulse
