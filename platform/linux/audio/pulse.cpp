/*
 * Runs the connection to the sound server and turns libpulse's callbacks into blocking waits. The
 * callbacks run on the event thread and signal the main loop; a caller that holds the lock sleeps
 * in wait, which gives the lock up meanwhile, and checks the state again on waking. complete,
 * wait_ready and connect are all such loops, so a spurious wake-up does no harm. DeviceThread's
 * joins are separate and need no lock.
 */
#include "pulse.hpp"

#include <pthread.h>

#include <thread>

namespace parlox::pulse {

void name_current_thread(std::string_view name) {
    // pthread_setname_np refuses a longer name instead of cutting it, and it needs a terminated
    // string, which a string_view need not be.
    std::string shortened(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

Task<void> DeviceThread::join() {
    // False for a default-made, moved-from or already joined thread, so repeated calls return at
    // once.
    if (!m_thread.joinable())
        co_return;
    co_await m_finished.wait();
    // The body has returned: only the thread's own teardown is left to wait for.
    m_thread.join();
}

void DeviceThread::join_blocking() {
    if (m_thread.joinable())
        m_thread.join();
}

Result<std::unique_ptr<Loop>> Loop::connect() {
    // The constructor is private, which rules out make_unique. From here on an early return
    // destroys a half-built Loop, so the destructor checks both pointers for null.
    std::unique_ptr<Loop> loop(new Loop);
    loop->m_mainloop = pa_threaded_mainloop_new();
    if (!loop->m_mainloop)
        return fail(pa_strerror(PA_ERR_INTERNAL));
    loop->m_context = pa_context_new(pa_threaded_mainloop_get_api(loop->m_mainloop), "Parlox");
    if (!loop->m_context)
        return fail(pa_strerror(PA_ERR_INTERNAL));
    // Set before the event thread starts, so no state change goes by without a signal.
    pa_context_set_state_callback(loop->m_context, &Loop::signal_callback, loop.get());
    if (pa_context_connect(loop->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(loop->error());
    if (pa_threaded_mainloop_start(loop->m_mainloop) < 0)
        return fail(pa_strerror(PA_ERR_INTERNAL));

    // Declared after `loop`, so a failing return releases the lock before the destructor runs,
    // which takes the lock itself and must not stop the event thread while holding it.
    Lock lock(*loop);
    for (;;) {
        // The state is read before the first wait: the connection may already be up, and its
        // signal would not come again.
        auto state = pa_context_get_state(loop->m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail(loop->error());
        loop->wait();
    }
    return loop;
}

Loop::~Loop() {
    if (m_context) {
        {
            Lock lock(*this);
            // Disconnecting changes the state, so the callbacks are removed first to keep them
            // from running on a Loop that is going away.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    if (m_mainloop) {
        // Stopping waits for the event thread, which may need the lock to finish; the scope above
        // has released it by now.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }
}

bool Loop::context_ready() const {
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

std::string Loop::error() const {
    return pa_strerror(pa_context_errno(m_context));
}

void Loop::wait() {
    pa_threaded_mainloop_wait(m_mainloop);
}

void Loop::wait_for(std::chrono::milliseconds timeout) {
    auto* api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when{};
    pa_gettimeofday(&when);
    // The timer takes an absolute time of day in microseconds: 80 ms adds 80 * 1000 = 80000 to the
    // present.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    auto* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
            static_cast<Loop*>(loop)->signal();
        },
        this);
    wait();
    // Another signal may have ended the wait early. Freed under the lock, the timer cannot fire
    // afterwards.
    api->time_free(timer);
}

void Loop::sleep_unlocked(std::chrono::milliseconds duration) {
    // The lock is taken again on return, but stream and context states may have changed during the
    // sleep.
    Unlock unlock(*this);
    std::this_thread::sleep_for(duration);
}

// True means the operation is over, not that it succeeded: a lost connection cancels it as well.
// Callers therefore also check the `ok` of the Visit or Success they passed, whose callback must
// signal or this would not wake.
bool Loop::complete(pa_operation* operation) {
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        wait();
    pa_operation_unref(operation);
    return true;
}

// The stream needs stream_signal_callback as its state callback before it is connected, or the
// wait could miss the change.
bool Loop::wait_ready(pa_stream* stream) {
    for (;;) {
        auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        wait();
    }
}

void Loop::signal_callback(pa_context*, void* loop) {
    static_cast<Loop*>(loop)->signal();
}

void Loop::stream_signal_callback(pa_stream*, void* loop) {
    static_cast<Loop*>(loop)->signal();
}

void Loop::stream_data_callback(pa_stream*, std::size_t, void* loop) {
    static_cast<Loop*>(loop)->signal();
}

void StreamRelease::operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    // Only a stream that is connecting or ready can be disconnected; one that failed or was not
    // connected just loses its reference.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// Runs on the event thread with the lock held. `self` must stay alive until the operation has
// ended or been cancelled.
void Success::stream_callback(pa_stream*, int success, void* self) {
    auto& outcome = *static_cast<Success*>(self);
    outcome.ok = success != 0;
    outcome.loop.signal();
}

void Success::context_callback(pa_context*, int success, void* self) {
    auto& outcome = *static_cast<Success*>(self);
    outcome.ok = success != 0;
    outcome.loop.signal();
}

// One channel of two-byte samples makes a frame 2 bytes, the factor used when frames are turned
// into bytes.
pa_sample_spec mono_s16(std::uint32_t rate) {
    return pa_sample_spec{PA_SAMPLE_S16LE, rate, 1};
}

} // namespace parlox::pulse
