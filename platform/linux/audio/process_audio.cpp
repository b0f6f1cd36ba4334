/*
 * Captures the playback of one application, its child processes included, and lists the
 * applications that can be chosen for that. A thread started by open runs a Follower, which
 * records each matching playback stream from its output's monitor and feeds a mixer; capture_loop
 * sends the mixed sound to a bounded queue that next_block reads. Server events only note which
 * streams to look at, and the capture thread does the lookups on its next turn. The thread reports
 * twice: once when start-up is settled, and once through `ended` when the capture is over.
 */
#include "process_audio.hpp"

#include "processes.hpp"
#include "pulse.hpp"
#include "stream_mixer.hpp"
#include "x11_windows.hpp"

#include "parlox/audio/samples.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <set>

namespace parlox {

namespace {

using namespace std::chrono_literals;
using Queue = BoundedQueue<std::vector<std::uint8_t>>;

constexpr auto unsupported = "此系统无法收听指定应用（需要 Windows build 20348 或更新）：";
// Streams that lag the leader by up to 50 ms are waited for before mixing.
constexpr std::size_t mix_slack = ProcessAudio::rate / 20;

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

// The process that opened a playback stream, as the client told the server.
std::optional<std::uint32_t> stream_owner(const pa_sink_input_info& info) {
    const char* value = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!value)
        return std::nullopt;
    std::string_view text(value);
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must be a number that fits 32 bits: "1234" gives 1234, while "12a", "0" and
    // an empty value give none.
    if (error != std::errc{} || end != text.data() + text.size() || pid == 0)
        return std::nullopt;
    return pid;
}

// Records every playback stream of one process tree.
class Follower {
public:
    Follower(pulse::Loop& loop, std::uint32_t pid) : m_loop(loop), m_pid(pid) {}

    Status start() {
        // Subscribing comes before listing, so a stream that starts in between is still noticed.
        // One that shows up both ways does no harm, as follow skips a stream it already records.
        pa_context_set_subscribe_callback(m_loop.context(), &Follower::on_event, this);
        pulse::Success subscribed{m_loop};
        if (!m_loop.complete(pa_context_subscribe(m_loop.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                                  &pulse::Success::context_callback,
                                                  &subscribed)) ||
            !subscribed.ok) {
            return fail(unsupported + m_loop.error());
        }
        // The callback only collects indexes. follow waits for server replies, which cannot be
        // done from inside a callback that delivers one.
        std::vector<std::uint32_t> present;
        pulse::Visit<pa_sink_input_info> list{m_loop, [&](const pa_sink_input_info& info) {
                                                  present.push_back(info.index);
                                              }};
        if (!m_loop.complete(pa_context_get_sink_input_info_list(
                m_loop.context(), &pulse::Visit<pa_sink_input_info>::callback, &list)) ||
            !list.ok) {
            return fail(unsupported + m_loop.error());
        }
        for (auto index : present)
            follow(index);
        // Following no stream yet is not an error: the application may start to play later, and an
        // event will then bring it in.
        return {};
    }

    // Looks at streams that appeared or changed since the last turn, then collects what
    // every followed stream has recorded.
    std::vector<std::int16_t> collect() {
        // Takes the set and leaves an empty one behind. follow waits on the server, and events
        // that arrive meanwhile would otherwise change the set during the loop; now they are kept
        // for the next turn.
        auto changed = std::exchange(m_changed, {});
        for (auto index : changed)
            follow(index);
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            if (!read_all(it->first, it->second.get())) {
                // Tells the mixer that no more samples will come under this index before the
                // recorder is released.
                m_mixer.finish(it->first);
                it = m_streams.erase(it);
            } else {
                ++it;
            }
        }
        return m_mixer.take();
    }

private:
    // Runs as a server callback, so it just notes the index and wakes the capture thread. The set
    // merges repeated events for one stream. A removal is not noted, because read_all finds the
    // ended recorder by its state.
    static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                         void* self) {
        auto& follower = *static_cast<Follower*>(self);
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A stream moved to another output loses its recorder; "change" brings it back.
        if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE)
            follower.m_changed.insert(index);
        follower.m_loop.signal();
    }

    // Starts recording a playback stream if it belongs to the followed process tree. It is called
    // for streams of other applications too, and those are passed over quietly. The first lookup
    // gives the owner and the output, the second the output's monitor source, which is what gets
    // recorded.
    void follow(std::uint32_t index) {
        // "Change" events also come for things like volume, so a working recorder is kept. A
        // failed or ended one falls through and is replaced at the end.
        if (auto it = m_streams.find(index);
            it != m_streams.end() && PA_STREAM_IS_GOOD(pa_stream_get_state(it->second.get())))
            return;
        std::optional<std::uint32_t> owner;
        std::uint32_t sink = PA_INVALID_INDEX;
        pulse::Visit<pa_sink_input_info> input{m_loop, [&](const pa_sink_input_info& info) {
                                                   owner = stream_owner(info);
                                                   sink = info.sink;
                                               }};
        if (!m_loop.complete(pa_context_get_sink_input_info(
                m_loop.context(), index, &pulse::Visit<pa_sink_input_info>::callback, &input)) ||
            !input.ok || !owner || !descends_from(*owner, m_pid)) {
            return;
        }
        std::string monitor;
        pulse::Visit<pa_sink_info> output{m_loop, [&](const pa_sink_info& info) {
                                              if (info.monitor_source_name)
                                                  monitor = info.monitor_source_name;
                                          }};
        if (!m_loop.complete(pa_context_get_sink_info_by_index(
                m_loop.context(), sink, &pulse::Visit<pa_sink_info>::callback, &output)) ||
            !output.ok || monitor.empty()) {
            return;
        }

        auto spec = pulse::mono_s16(ProcessAudio::rate);
        pulse::Stream stream(
            pa_stream_new(m_loop.context(), "Parlox application capture", &spec, nullptr));
        // Narrows the recording to this one playback stream; the monitor alone would give
        // everything the output plays. It has to be set before connecting.
        if (!stream || pa_stream_set_monitor_stream(stream.get(), index) < 0)
            return;
        pa_stream_set_state_callback(stream.get(), &pulse::Loop::stream_signal_callback, &m_loop);
        pa_stream_set_read_callback(stream.get(), &pulse::Loop::stream_data_callback, &m_loop);
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // About 10 ms: a hundredth of the rate in samples, two bytes each. A rate of 48000 would
        // give 960 bytes.
        attr.fragsize = ProcessAudio::rate / 100 * 2;
        // A stream that went away meanwhile fails to connect and is simply not followed.
        if (pa_stream_connect_record(stream.get(), monitor.c_str(), &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0 ||
            !m_loop.wait_ready(stream.get())) {
            return;
        }
        m_streams.insert_or_assign(index, std::move(stream));
    }

    // Hands everything a stream has recorded to the mixer; false once the stream has ended.
    bool read_all(std::uint32_t index, pa_stream* stream) {
        // Reads until the buffer is empty, which is the one way to get true. A stream that is no
        // longer ready, or a failed peek or drop, gives false, and collect then removes it.
        while (pa_stream_get_state(stream) == PA_STREAM_READY) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &data, &size) < 0)
                return false;
            if (size == 0)
                return true;
            // A hole has a size but no data. It adds nothing to the mixer, yet still has to be
            // dropped to get past it.
            if (data) {
                auto samples = bytes_to_pcm({static_cast<const std::uint8_t*>(data), size});
                m_mixer.add(index, samples);
            }
            if (pa_stream_drop(stream) < 0)
                return false;
        }
        return false;
    }

    pulse::Loop& m_loop;
    std::uint32_t m_pid;
    // Keyed by the server's index of the playback stream, not by process, since one process tree
    // can play several at once. The mixer uses the same key.
    std::map<std::uint32_t, pulse::Stream> m_streams;
    // Filled by on_event and emptied by collect, both with the loop locked.
    std::set<std::uint32_t> m_changed;
    StreamMixer m_mixer{mix_slack};
};

// Runs with the loop locked by the caller. An empty status means the reader closed the source; an
// error carries the reason the capture ended by itself.
Status capture_loop(pulse::Loop& loop, Follower& follower, const ProcessHandle& process,
                    const Queue& blocks, const StopFlag& closed) {
    while (!closed->load()) {
        // Only the chosen process counts: children that still play do not keep the capture going.
        if (process.exited())
            return fail("收听的应用已退出。");
        if (!loop.context_ready())
            return fail(loop.error());
        auto mixed = follower.collect();
        if (mixed.empty()) {
            // An event can end the wait early. The limit makes sure that a closed source or an
            // exited process is noticed even when the server stays silent.
            loop.wait_for(80ms);
            continue;
        }
        switch (blocks.try_send(pcm_to_bytes(mixed))) {
        case SendResult::Sent:
            break;
        case SendResult::Closed:
            return {};
        // A full queue ends the capture with a message, unlike the microphone, which drops the
        // packet and goes on.
        case SendResult::Full:
            return fail("听译处理积压，请重新开始。");
        }
    }
    return {};
}

void capture_thread(OpenProcess process, Queue blocks, StopFlag closed,
                    std::promise<Status> started, OneShot<Status> ended) {
    pulse::name_current_thread("parlox-process-audio");
    // The lambda gathers every way out into one status. By the time it returns, its streams, lock
    // and connection are gone, so the queue and the outcome are settled after the clean-up.
    auto outcome = [&]() -> Status {
        auto loop = pulse::Loop::connect();
        if (!loop) {
            auto error = fail(unsupported + loop.error());
            started.set_value(error);
            return error;
        }
        pulse::Loop::Lock lock(**loop);
        // Declared after the lock: its streams are released while the loop is locked.
        Follower follower(**loop, process.pid);
        auto ready = follower.start();
        // Set before the capture begins, because open blocks on it. A failed start goes to
        // `started` here and to `ended` below.
        started.set_value(ready);
        if (!ready)
            return ready;
        return capture_loop(**loop, follower, process.handle, blocks, closed);
    }();
    // Ended before the outcome is published, so whoever reacts to the outcome finds the queue
    // already finished.
    blocks.end();
    ended.set(std::move(outcome));
}

} // namespace

Result<AppCapture> ProcessAudio::open(std::string_view app_id) {
    auto pid = parse_app_pid(app_id, own_pid());
    if (!pid)
        return fail(pid.error());
    auto process = open_process(*pid);
    if (!process)
        return fail(process.error());
    // Process ids get reused. The id built from the process that holds the number now must equal
    // the chosen one, or another program would be recorded.
    if (process->app_id != app_id)
        return fail("应用已重新启动，请刷新后重新选择");

    Queue blocks(device_queue_blocks);
    auto closed = make_stop_flag();
    OneShot<Status> ended;
    std::promise<Status> started;
    auto ready = started.get_future();
    pulse::DeviceThread thread;
    // Creating a thread can throw when the system has no resources left; callers get that as an
    // ordinary error.
    try {
        thread = pulse::DeviceThread(capture_thread, std::move(*process), blocks, closed,
                                     std::move(started), ended);
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    Status outcome = fail("启动应用音频失败");
    try {
        // Blocks the caller until the thread has connected and looked at the streams already
        // playing, or has failed.
        outcome = ready.get();
    } catch (const std::future_error&) {
        // The thread ended without a word; the text above stands.
    }
    if (!outcome)
        return fail(outcome.error());
    return AppCapture{
        std::unique_ptr<AudioSource>(new ProcessAudio(blocks, closed, std::move(thread))), ended};
}

ProcessAudio::ProcessAudio(Queue blocks, StopFlag closed, pulse::DeviceThread thread)
    : m_blocks(std::move(blocks)), m_closed(std::move(closed)), m_thread(std::move(thread)) {}

ProcessAudio::~ProcessAudio() {
    stop_thread();
}

// The thread notices at its next wait and ends; the member joins it as it goes.
void ProcessAudio::stop_thread() {
    // Either step ends capture_loop without an error: the flag at its next turn, the closed queue
    // at its next send.
    m_closed->store(true);
    m_blocks.close();
}

Task<std::optional<std::vector<std::uint8_t>>> ProcessAudio::next_block() {
    co_return co_await m_blocks.receive();
}

Task<void> ProcessAudio::close() {
    stop_thread();
    co_await m_thread.join();
}

namespace {

// The processes that own a playback stream on the sound server.
Result<std::set<std::uint32_t>> playback_stream_owners() {
    // Uses a short connection of its own, apart from any running capture.
    auto loop = pulse::Loop::connect();
    if (!loop)
        return fail(loop.error());
    std::set<std::uint32_t> owners;
    pulse::Loop::Lock lock(**loop);
    // A process with several streams is entered once, and a stream without a usable process id is
    // left out.
    pulse::Visit<pa_sink_input_info> list{**loop, [&](const pa_sink_input_info& info) {
                                              if (auto owner = stream_owner(info))
                                                  owners.insert(*owner);
                                          }};
    if (!(*loop)->complete(pa_context_get_sink_input_info_list(
            (*loop)->context(), &pulse::Visit<pa_sink_input_info>::callback, &list)) ||
        !list.ok) {
        return fail((*loop)->error());
    }
    return owners;
}

} // namespace

Result<std::vector<App>> list_listenable_apps() {
    auto windowed = visible_window_owners();
    if (!windowed)
        return fail(windowed.error());
    // The window lookup can fail, give a set or give nothing. For nothing, the owners of playback
    // streams stand in, so an application without a stream at that moment is not listed.
    auto owners = *windowed ? Result<std::set<std::uint32_t>>(std::move(**windowed))
                            : playback_stream_owners();
    if (!owners)
        return fail(owners.error());
    // This program must not offer itself.
    owners->erase(own_pid());
    std::vector<App> apps;
    for (auto pid : *owners) {
        // A process that cannot be opened, perhaps because it has just ended, is left out and does
        // not fail the whole list.
        if (auto process = open_process(pid))
            apps.push_back(App{std::move(process->app_id), std::move(process->name)});
    }
    sort_apps(apps);
    return apps;
}

} // namespace parlox
