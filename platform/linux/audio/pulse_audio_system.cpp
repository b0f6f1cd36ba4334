// The AudioSystem of Linux: PulseAudio, or PipeWire through its PulseAudio server.

#include "mic_source.hpp"
#include "process_audio.hpp"
#include "pulse.hpp"
#include "speaker_sink.hpp"
#include "virtual_cable.hpp"

#include "parlox/audio/audio_system.hpp"

namespace parlox {

namespace {

// Unplugged outputs and inputs keep their entry on the server; they are not listed.
template <typename Info> bool unplugged(const Info& info) {
    // Only a definite "not available" counts. A device without ports, or whose port cannot tell,
    // stays listed.
    return info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO;
}

// An entry with a missing or empty description is shown by its position, such as "设备 3". The
// server's name becomes the id, which stays valid for opening the device by name later.
template <typename Info>
AudioDevice make_device(const Info& info, std::size_t position, AudioDeviceKind kind) {
    std::string name = info.description && *info.description ? info.description
                                                             : "设备 " + std::to_string(position);
    // Judged before the return statement moves `name` away.
    auto cable = looks_like_virtual_cable(name);
    return AudioDevice{info.name ? info.name : "", std::move(name), kind, cable};
}

// Keeps no connection or other state of its own: list_endpoints connects for the length of one
// call, and the other methods hand over to the source, sink, cable and application code.
class PulseAudioSystem final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) override {
        auto loop = pulse::Loop::connect();
        if (!loop)
            return fail("枚举设备失败：" + loop.error());
        // Declared after `loop`, so it is released before the connection is destroyed, on the
        // failing returns too.
        pulse::Loop::Lock lock(**loop);
        auto* context = (*loop)->context();
        std::vector<AudioDevice> devices;
        std::size_t position = 0;
        bool listed = false;
        if (kind == AudioDeviceKind::Render) {
            // The callback writes to this function's locals from the event thread. That works
            // because complete does not return before the operation has ended, and the lock keeps
            // the two threads apart.
            pulse::Visit<pa_sink_info> visit{**loop, [&](const pa_sink_info& info) {
                                                 if (!unplugged(info))
                                                     devices.push_back(
                                                         make_device(info, position, kind));
                                                 // Skipped entries count as well, so a fallback name
                                                 // follows the server's order: if entry 0 is
                                                 // unplugged and entry 1 has no description, the
                                                 // latter is "设备 1".
                                                 ++position;
                                             }};
            // The order of the two operands matters: `ok` is settled only once complete has
            // returned.
            listed = (*loop)->complete(pa_context_get_sink_info_list(
                         context, &pulse::Visit<pa_sink_info>::callback, &visit)) &&
                     visit.ok;
        } else {
            pulse::Visit<pa_source_info> visit{
                **loop, [&](const pa_source_info& info) {
                    // A monitor records what an output plays. A virtual cable's is its
                    // recording side, which other programs take as a microphone; the
                    // monitors of other outputs are no input devices.
                    auto device = make_device(info, position, kind);
                    // A microphone has no monitored sink and is kept; the monitor of ordinary
                    // speakers has a valid sink index and is dropped unless its name marks it as a
                    // cable.
                    if (!unplugged(info) &&
                        (info.monitor_of_sink == PA_INVALID_INDEX || device.is_virtual_cable))
                        devices.push_back(std::move(device));
                    ++position;
                }};
            listed = (*loop)->complete(pa_context_get_source_info_list(
                         context, &pulse::Visit<pa_source_info>::callback, &visit)) &&
                     visit.ok;
        }
        // Entries gathered before an error are discarded, so a partial list is not taken for the
        // full one.
        if (!listed)
            return fail("枚举设备失败：" + (*loop)->error());
        return devices;
    }

    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string> id,
                                                         StopFlag stop) override {
        auto source = MicSource::open_until(std::move(id), std::move(stop));
        if (!source)
            return fail(source.error());
        // The move turns the pointer to the concrete source into one to the interface; ownership
        // passes to the caller.
        return std::unique_ptr<AudioSource>(std::move(*source));
    }

    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) override {
        auto sink = SpeakerSink::open(std::move(id));
        if (!sink)
            return fail(sink.error());
        return std::unique_ptr<AudioSink>(std::move(*sink));
    }

    Result<AudioDevice> create_virtual_cable() override {
        return create_null_sink_cable(virtual_cable_name);
    }

    Status remove_virtual_cable(std::string_view id) override { return remove_null_sink_cable(id); }

    Result<std::vector<App>> list_apps() override { return list_listenable_apps(); }

    Result<AppCapture> open_app(std::string_view app_id) override {
        return ProcessAudio::open(app_id);
    }
};

} // namespace

// Making the object contacts no server, so a missing server shows up as an error of the later
// calls.
std::unique_ptr<AudioSystem> make_audio_system() {
    return std::make_unique<PulseAudioSystem>();
}

} // namespace parlox
