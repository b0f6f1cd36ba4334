/*
 * Records one input through PulseAudio on its own thread and passes the packets to a coroutine
 * reader. open_until starts the thread and gets back either the sample rate or an error text
 * through a promise; after that the two sides share the queue and the stop flags. The thread
 * connects a corked stream, starts it, reports, and then copies packets until a flag is set, the
 * stream fails or the queue is closed. Whether or not the start succeeds, the thread ends the
 * queue on its way out.
 */
#include "mic_source.hpp"

#include "pulse.hpp"

namespace parlox {

namespace {

using namespace std::chrono_literals;
using Queue = BoundedQueue<std::vector<std::uint8_t>>;

// The queue and `stop` are copies of those the MicSource keeps, and the copies share their state.
// `external_stop` belongs to the caller and is only read here.
struct CaptureArgs {
    std::optional<std::string> id;
    Queue blocks;
    StopFlag stop;
    StopFlag external_stop;
};

bool stopping(const CaptureArgs& args) {
    return args.stop->load() || args.external_stop->load();
}

// Connects a corked record stream; answers the stream and its rate, or the start-up text.
Result<std::pair<pulse::Stream, std::uint32_t>> connect_capture(pulse::Loop& loop,
                                                                const CaptureArgs& args) {
    std::string source;
    std::uint32_t rate = 0;
    // PulseAudio owns `info` only for the length of the callback, so the name is copied out.
    pulse::Visit<pa_source_info> lookup{loop, [&](const pa_source_info& info) {
                                            source = info.name;
                                            rate = info.sample_spec.rate;
                                        }};
    // The alias serves for the lookup alone; the stream is connected to the real name that the
    // server answers.
    auto name = args.id.value_or("@DEFAULT_SOURCE@");
    if (!loop.complete(pa_context_get_source_info_by_name(
            loop.context(), name.c_str(), &pulse::Visit<pa_source_info>::callback, &lookup)) ||
        !lookup.ok || source.empty()) {
        return fail((args.id ? "找不到采集设备：" : "取默认采集设备失败：") + loop.error());
    }

    auto spec = pulse::mono_s16(rate);
    pulse::Stream stream(pa_stream_new(loop.context(), "Parlox microphone", &spec, nullptr));
    if (!stream)
        return fail("激活音频客户端失败：" + loop.error());
    // Set before connecting, so no state change on the way to ready is missed.
    pa_stream_set_state_callback(stream.get(), &pulse::Loop::stream_signal_callback, &loop);

    // Packets of about 10 ms, as a device engine would deliver them.
    pa_buffer_attr attr{};
    // All ones leaves the value to the server; the three fields on the next line matter only for
    // playback.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // Two bytes per sample: 48000 Hz gives 480 samples, 960 bytes. The lower bound keeps one
    // sample for rates under 100.
    attr.fragsize = std::max<std::uint32_t>(rate / 100, 1) * 2;
    // The stream stays on the input the user chose: when that goes away the server ends
    // the stream instead of moving it to another microphone.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), source.c_str(), &attr, flags) < 0 ||
        !loop.wait_ready(stream.get())) {
        return fail("初始化音频流失败：" + loop.error());
    }
    return std::pair{std::move(stream), rate};
}

// Runs with the loop's lock held by capture_thread; the lock is let go during the sleep, so new
// packets can come in.
void capture_packets(pulse::Loop& loop, pa_stream* stream, const CaptureArgs& args) {
    while (!stopping(args)) {
        if (pa_stream_get_state(stream) != PA_STREAM_READY)
            return;
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0)
            return;
        // Size 0 means that nothing is buffered, and then there is no packet to drop.
        if (size == 0) {
            loop.sleep_unlocked(5ms);
            continue;
        }
        // Copied because the peeked memory is valid only until the drop.
        std::vector<std::uint8_t> block;
        // A hole in the stream has no data; there is nothing to hand on.
        if (data) {
            auto* bytes = static_cast<const std::uint8_t*>(data);
            block.assign(bytes, bytes + size);
        }
        // Needed for holes too, or the next peek would return the same one again.
        if (pa_stream_drop(stream) < 0)
            return;
        // Dropped when the reader is behind; the capture goes on.
        if (!block.empty() && args.blocks.try_send(std::move(block)) == SendResult::Closed)
            return;
    }
}

void capture_thread(CaptureArgs args, std::promise<Result<std::uint32_t>> report) {
    pulse::name_current_thread("zmv-capture");
    auto loop = pulse::Loop::connect();
    if (!loop) {
        report.set_value(fail("枚举音频设备失败：" + loop.error()));
        args.blocks.end();
        return;
    }
    {
        // Declared before `capture` and so released after it: the stream is freed while the lock
        // is still held.
        pulse::Loop::Lock lock(**loop);
        auto capture = connect_capture(**loop, args);
        if (!capture) {
            report.set_value(fail(capture.error()));
        } else if (args.external_stop->load()) {
            // A stop during start-up is no error: the opener gets a source whose queue ends
            // without a packet.
            report.set_value(capture->second);
        } else {
            auto& stream = capture->first;
            pulse::Success started{**loop};
            if (!(*loop)->complete(
                    pa_stream_cork(stream.get(), 0, &pulse::Success::stream_callback, &started)) ||
                !started.ok) {
                report.set_value(fail("启动音频流失败：" + (*loop)->error()));
            } else {
                // Reported before capturing, since capture_packets returns only when the recording
                // is over and the opener waits for this value.
                report.set_value(capture->second);
                capture_packets(**loop, stream.get(), args);
            }
        }
    }
    args.blocks.end();
}

} // namespace

Result<std::unique_ptr<MicSource>> MicSource::open_until(std::optional<std::string> id,
                                                         StopFlag external_stop) {
    Queue blocks(device_queue_blocks);
    auto stop = make_stop_flag();
    auto started =
        pulse::start_device_thread("启动采集线程失败：", "采集线程意外退出", capture_thread,
                                   CaptureArgs{std::move(id), blocks, stop, external_stop});
    if (!started)
        return fail(started.error());
    return std::unique_ptr<MicSource>(new MicSource(
        std::move(blocks), std::move(stop), std::move(started->thread), started->sample_rate));
}

Result<std::unique_ptr<MicSource>> MicSource::open(std::optional<std::string> id) {
    // Nobody else holds this flag, so it is never set.
    return open_until(std::move(id), make_stop_flag());
}

MicSource::MicSource(Queue blocks, StopFlag stop, pulse::DeviceThread thread,
                     std::uint32_t sample_rate)
    : m_blocks(std::move(blocks)), m_stop(std::move(stop)), m_thread(std::move(thread)),
      m_sample_rate(sample_rate) {}

MicSource::~MicSource() {
    // Set before the members are destroyed, so the thread has been told to stop by the time
    // m_thread goes.
    m_stop->store(true);
}

Task<std::optional<std::vector<std::uint8_t>>> MicSource::next_block() {
    co_return co_await m_blocks.receive();
}

Task<void> MicSource::close() {
    // Must come before the join, which would otherwise wait for as long as the stream runs.
    m_stop->store(true);
    co_await m_thread.join();
}

} // namespace parlox
