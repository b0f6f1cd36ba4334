#include "speaker_sink.hpp"

#include "pulse.hpp"

namespace parlox {

namespace {

using namespace std::chrono_literals;

// The stream must be released under the loop lock, so a Playback may not outlive the Lock. `rate`
// is the sink's own, and `buffer_frames` is 0 when the server's buffer size is unknown.
struct Playback {
    pulse::Stream stream;
    std::uint32_t rate;
    std::size_t buffer_frames;
};

Result<Playback> connect_playback(pulse::Loop& loop, const std::optional<std::string>& id) {
    std::string sink;
    std::uint32_t rate = 0;
    pulse::Visit<pa_sink_info> lookup{loop, [&](const pa_sink_info& info) {
                                          sink = info.name;
                                          rate = info.sample_spec.rate;
                                      }};
    auto name = id.value_or("@DEFAULT_SINK@");
    if (!loop.complete(pa_context_get_sink_info_by_name(
            loop.context(), name.c_str(), &pulse::Visit<pa_sink_info>::callback, &lookup)) ||
        !lookup.ok || sink.empty()) {
        return fail((id ? "找不到播放设备：" : "取默认播放设备失败：") + loop.error());
    }

    auto spec = pulse::mono_s16(rate);
    pulse::Stream stream(pa_stream_new(loop.context(), "Parlox speech", &spec, nullptr));
    if (!stream)
        return fail("激活音频客户端失败：" + loop.error());
    pa_stream_set_state_callback(stream.get(), &pulse::Loop::stream_signal_callback, &loop);

    // About 50 ms in flight keeps the voice close to real time without underruns.
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
    attr.tlength = std::max<std::uint32_t>(rate / 20, 1) * 2;
    // The speech stays on the output the user chose: when that goes away the server ends
    // the stream instead of moving it to the speakers.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream.get(), sink.c_str(), &attr, flags, nullptr, nullptr) <
            0 ||
        !loop.wait_ready(stream.get())) {
        return fail("初始化音频流失败：" + loop.error());
    }
    std::size_t buffer_frames = 0;
    if (auto* granted = pa_stream_get_buffer_attr(stream.get()))
        buffer_frames = granted->tlength / 2;
    return Playback{std::move(stream), rate, buffer_frames};
}

// Notices the server ending the stream (its output went away) even while nothing plays:
// the queue closes, so the thread stops waiting for blocks and writers are refused.
struct LossWatch {
    pulse::Loop& loop;
    SpeakerSink::Shared& shared;

    static void callback(pa_stream* stream, void* self) {
        auto& watch = *static_cast<LossWatch*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            watch.shared.lost.set();
            watch.shared.blocks.close();
        }
        watch.loop.signal();
    }
};

// Played means the whole block was handed over, Dropped that a write failed and play goes on with
// the next block, Ended that the thread should finish.
enum class Fed { Played, Dropped, Ended };

// Writes one block in pieces of at most `chunk` frames as room appears in the buffer. The
// server offers room in its own portions and starts playing only once its buffer is full, so
// a piece takes whatever room there is instead of waiting for a whole chunk's worth.
Fed feed(pulse::Loop& loop, pa_stream* stream, std::span<const std::int16_t> block,
         std::size_t chunk, const SpeakerSink::Shared& shared) {
    while (!block.empty()) {
        std::size_t room = 0;
        for (;;) {
            auto writable = pa_stream_writable_size(stream);
            // This value is libpulse's error result, as after a lost connection; read as a size it
            // would look like endless room.
            if (writable == static_cast<std::size_t>(-1))
                return Fed::Ended;
            room = writable / 2;
            if (room > 0)
                break;
            // No write callback is set, so room is polled. The event thread needs the lock to take
            // in the server's requests, which are what makes room.
            loop.sleep_unlocked(5ms);
            if (shared.stop.load())
                return Fed::Ended;
        }
        // With a chunk of 2400, a block of 1000 frames and room for 600, this writes 600 now and
        // 400 in a later round.
        auto n = std::min({chunk, block.size(), room});
        // Without a free callback libpulse copies the samples, so the block may be destroyed right
        // after.
        if (pa_stream_write(stream, block.data(), n * 2, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return Fed::Dropped;
        block = block.subspan(n);
    }
    return Fed::Played;
}

// Waits until everything written has been heard, unless the sink is stopped first.
void drain(pulse::Loop& loop, pa_stream* stream, const SpeakerSink::Shared& shared) {
    pulse::Success drained{loop};
    auto* operation = pa_stream_drain(stream, &pulse::Success::stream_callback, &drained);
    if (!operation)
        return;
    // Loop::complete would not notice the stop flag, so the operation is polled, about every 5 ms.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !shared.stop.load())
        loop.sleep_unlocked(5ms);
    // After a stop the operation may still be running. Cancelling it keeps its callback from
    // writing to `drained` once this function has returned.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

void play(pulse::Loop& loop, Playback& playback, SpeakerSink::Shared& shared) {
    // Without a known buffer size a piece is 10 ms: 480 frames at 48000 Hz.
    auto chunk = playback.buffer_frames != 0 ? playback.buffer_frames
                                             : std::max<std::size_t>(playback.rate / 100, 1);
    auto* stream = playback.stream.get();
    for (;;) {
        std::optional<std::vector<std::int16_t>> block;
        {
            // The wait for a block has no time limit, and holding the lock through it would stall
            // the event thread. The inner scope takes the lock back before the stream is touched.
            pulse::Loop::Unlock unlock(loop);
            block = shared.blocks.blocking_receive();
        }
        // No block means the queue has ended. After close the stop flag is set as well, and drain
        // then returns without waiting for the sound.
        if (!block) {
            drain(loop, stream, shared);
            return;
        }
        // Blocks still queued at a close are thrown away here.
        if (shared.stop.load())
            return;
        // A failed write loses the rest of this block only.
        if (feed(loop, stream, *block, chunk, shared) == Fed::Ended)
            return;
    }
}

void output_thread(std::optional<std::string> id, std::shared_ptr<SpeakerSink::Shared> shared,
                   std::promise<Result<std::uint32_t>> report) {
    pulse::name_current_thread("zmv-output");
    auto loop = pulse::Loop::connect();
    if (!loop) {
        report.set_value(fail("枚举音频设备失败：" + loop.error()));
    } else {
        pulse::Loop::Lock lock(**loop);
        // Declared before the stream, whose state callback points at it.
        LossWatch watch{**loop, *shared};
        auto playback = connect_playback(**loop, id);
        if (!playback) {
            report.set_value(fail(playback.error()));
        } else {
            auto* stream = playback->stream.get();
            pulse::Success started{**loop};
            if (!(*loop)->complete(
                    pa_stream_cork(stream, 0, &pulse::Success::stream_callback, &started)) ||
                !started.ok) {
                report.set_value(fail("启动音频流失败：" + (*loop)->error()));
            } else {
                pa_stream_set_state_callback(stream, &LossWatch::callback, &watch);
                // The output may have gone while the stream was being started.
                LossWatch::callback(stream, &watch);
                report.set_value(playback->rate);
                play(**loop, *playback, *shared);
            }
        }
    }
    // Writers learn from the closed queue that nobody plays their audio any more.
    shared->blocks.close();
}

} // namespace

Result<std::unique_ptr<SpeakerSink>> SpeakerSink::open(std::optional<std::string> id) {
    auto shared = std::make_shared<Shared>();
    // `shared` is copied for the thread, and both owners use the same queue and flag.
    auto started = pulse::start_device_thread("启动输出线程失败：", "输出线程意外退出",
                                              output_thread, std::move(id), shared);
    if (!started)
        return fail(started.error());
    return std::unique_ptr<SpeakerSink>(
        new SpeakerSink(std::move(shared), std::move(started->thread), started->sample_rate));
}

SpeakerSink::SpeakerSink(std::shared_ptr<Shared> shared, pulse::DeviceThread thread,
                         std::uint32_t sample_rate)
    : m_shared(std::move(shared)), m_thread(std::move(thread)), m_sample_rate(sample_rate) {}

// The thread itself is joined as the member goes.
SpeakerSink::~SpeakerSink() {
    stop_thread();
}

void SpeakerSink::stop_thread() {
    m_queue_closed = true;
    // The flag is set before the queue ends, so a thread woken by the end already sees it and does
    // not play out the rest.
    m_shared->stop.store(true);
    m_shared->blocks.end();
}

Task<Status> SpeakerSink::write(std::span<const std::int16_t> samples) {
    // Set by finish_playback, close and the destructor; no samples are accepted after that.
    if (m_queue_closed)
        co_return fail("输出汇已关闭");
    if (samples.empty())
        co_return Status{};
    // The copy lets the caller reuse its buffer, because the thread plays the block after this
    // call has returned.
    std::vector<std::int16_t> block(samples.begin(), samples.end());
    if (!co_await m_shared->blocks.send(std::move(block)))
        co_return fail("输出线程已退出");
    co_return Status{};
}

// Unlike close, this leaves the stop flag unset, so the call lasts as long as the sound still
// queued.
Task<Status> SpeakerSink::finish_playback() {
    m_queue_closed = true;
    m_shared->blocks.end();
    // The thread plays what is queued, waits until the server has played it, and ends.
    co_await m_thread.join();
    co_return Status{};
}

Task<Status> SpeakerSink::close() {
    stop_thread();
    // After finish_playback or an earlier close the thread is already joined, and this returns at
    // once.
    co_await m_thread.join();
    co_return Status{};
}

} // namespace parlox
