/*
 * Converts AudioDevice to and from JSON and recognises virtual cables by name. The overloads for
 * json and ordered_json share one writer and one reader template, so both types accept and produce
 * the same four keys.
 */
#include "parlox/audio/devices.hpp"
#include "parlox/util/ascii.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace parlox {

namespace {

template <typename Json> void write_device(Json& out, const AudioDevice& device) {
    out = Json::object();
    out["id"] = device.id;
    out["name"] = device.name;
    out["kind"] = to_string(device.kind);
    out["isVirtualCable"] = device.is_virtual_cable;
}

// Throws on a missing key, a wrong type or an unknown kind. Fields are assigned as they are read,
// so after a throw the device may be partly overwritten.
template <typename Json> void read_device(const Json& in, AudioDevice& device) {
    device.id = in.at("id").template get<std::string>();
    device.name = in.at("name").template get<std::string>();
    auto kind = in.at("kind").template get<std::string>();
    if (kind == "render")
        device.kind = AudioDeviceKind::Render;
    else if (kind == "capture")
        device.kind = AudioDeviceKind::Capture;
    else
        throw nlohmann::json::type_error::create(302, "unknown audio device kind: " + kind, &in);
    device.is_virtual_cable = in.at("isVirtualCable").template get<bool>();
}

} // namespace

std::string_view to_string(AudioDeviceKind kind) {
    return kind == AudioDeviceKind::Render ? "render" : "capture";
}

void to_json(nlohmann::ordered_json& out, const AudioDevice& device) {
    write_device(out, device);
}
void from_json(const nlohmann::ordered_json& in, AudioDevice& device) {
    read_device(in, device);
}
void to_json(nlohmann::json& out, const AudioDevice& device) {
    write_device(out, device);
}
void from_json(const nlohmann::json& in, AudioDevice& device) {
    read_device(in, device);
}

// A case-insensitive substring test: "CABLE Input" matches through "cable". Only ASCII letters are
// folded, which suffices because the markers are plain lowercase ASCII.
bool looks_like_virtual_cable(std::string_view name) {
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
