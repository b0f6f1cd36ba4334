/*
 * Converts audio devices to and from JSON and recognises virtual cables by name. Writing and
 * reading share the kind names from to_string, so the two directions stay in step.
 */
#include "parlox/audio/devices.hpp"
#include "parlox/util/ascii.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace parlox {

std::string_view to_string(AudioDeviceKind kind) {
    return kind == AudioDeviceKind::Render ? "render" : "capture";
}

template <typename Json> void to_json(Json& out, const AudioDevice& device) {
    out = Json::object();
    out["id"] = device.id;
    out["name"] = device.name;
    out["kind"] = to_string(device.kind);
    out["isVirtualCable"] = device.is_virtual_cable;
}

template <typename Json> AudioDevice read_audio_device(const JsonValue<Json>& in) {
    AudioDevice device;
    device.id = in.member("id").string();
    device.name = in.member("name").string();
    auto kind = in.member("kind");
    auto name = kind.string();
    // Only "capture" assigns the kind; "render" keeps the default of AudioDevice, so this relies
    // on that default being Render. Other names are reported as a fault on the "kind" member.
    if (name == to_string(AudioDeviceKind::Capture))
        device.kind = AudioDeviceKind::Capture;
    else if (name != to_string(AudioDeviceKind::Render))
        kind.fault("must be render or capture");
    device.is_virtual_cable = in.member("isVirtualCable").boolean();
    return device;
}

template void to_json(nlohmann::ordered_json&, const AudioDevice&);
template void to_json(nlohmann::json&, const AudioDevice&);
template AudioDevice read_audio_device(const JsonValue<nlohmann::ordered_json>&);
template AudioDevice read_audio_device(const JsonValue<nlohmann::json>&);

bool looks_like_virtual_cable(std::string_view name) {
    // The name is folded to lower case before the search, so new markers must be lower case. A
    // marker may stand anywhere: "CABLE Input" matches through "cable".
    auto folded = to_ascii_lower(name);
    static constexpr std::array<std::string_view, 6> markers{
        "cable", "vb-audio", "voice meeter", "voicemeeter", "virtual audio", "virtual cable"};
    for (auto marker : markers) {
        if (folded.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace parlox
