#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/audio/devices.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

// Read by a device thread on every turn; whoever holds it can end a capture without owning
// the source.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Every device thread hands audio over through a queue of this many blocks.
inline constexpr std::size_t device_queue_blocks = 64;

// A running application whose sound can be captured. The id is "{pid}-{start time}", so it
// changes when the system hands the process id to a new process.
struct App {
    std::string id;
    std::string name;

    bool operator==(const App&) const = default;
};

// JSON form {"id", "name"} in that order.
template <typename Json> void to_json(Json& out, const App& app);

// An application's sound (16000 Hz mono) and how its capture ended: success once the
// reader closed the source, else the text of what ended it (the application exited, the
// reader fell behind, the server failed).
struct AppCapture {
    std::unique_ptr<AudioSource> source;
    OneShot<Status> ended;
};

// The operating system's audio service. One backend per platform implements it; tests and
// the studio may substitute their own. Every operation may block briefly on the service.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // The active endpoints of one direction in the system's order. Among the inputs, a
    // virtual cable's recording side is listed (and marked a virtual cable); whatever else
    // only records what an output plays is not.
    virtual Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) = 0;
    // Mono 16-bit capture at the endpoint's own rate; none means the default input. The
    // source ends when `stop` is set.
    virtual Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string> id,
                                                                 StopFlag stop) = 0;
    // Mono 16-bit playback at the endpoint's own rate; none means the default output.
    virtual Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) = 0;
    // Applications that can be listened to, never this program, by lower-case name then
    // process id.
    virtual Result<std::vector<App>> list_apps() = 0;
    // Captures the application with this id, and its child processes.
    virtual Result<AppCapture> open_app(std::string_view app_id) = 0;

    // Makes this program's own virtual cable, or finds the one made before: its playback
    // side as list_endpoints lists it from then on. Where the platform cannot make one,
    // the answer says so.
    virtual Result<AudioDevice> create_virtual_cable();
    // Removes a virtual cable that create_virtual_cable made; any other device is refused.
    virtual Status remove_virtual_cable(std::string_view id);
};

// The platform's own audio service; defined by the backend under platform/<os>/audio.
std::unique_ptr<AudioSystem> make_audio_system();

// All render endpoints, then all capture endpoints; a failure of either aborts the listing.
Result<std::vector<AudioDevice>> list_devices(AudioSystem& system);
Result<std::vector<AudioDevice>> list_render_devices(AudioSystem& system);
Result<std::vector<AudioDevice>> list_capture_devices(AudioSystem& system);
// list_devices keeping only virtual cables, in the same order.
Result<std::vector<AudioDevice>> find_virtual_cables(AudioSystem& system);

// The chosen virtual cable's playback side is not there (any more).
inline constexpr std::string_view virtual_mic_unavailable =
    "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。";

// Opens the playback side of the virtual cable the user picked. Only an id of a listed
// render endpoint that looks like a virtual cable is accepted.
Result<std::unique_ptr<AudioSink>> open_virtual_mic(AudioSystem& system,
                                                    const std::optional<std::string>& id);

// Helpers shared by the backends for the application ids.
std::string format_app_id(std::uint32_t pid, std::uint64_t start_time);
// The process id of a chosen application id, refusing 0 and `own_pid`.
Result<std::uint32_t> parse_app_pid(std::string_view app_id, std::uint32_t own_pid);
// Orders by lower-case name, then by the process id at the front of the id.
void sort_apps(std::vector<App>& apps);

} // namespace parlox
