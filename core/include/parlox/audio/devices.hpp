#pragma once

#include "parlox/util/json_reader.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace parlox {

// Direction of an audio endpoint; serialised as "render" or "capture".
enum class AudioDeviceKind { Render, Capture };

std::string_view to_string(AudioDeviceKind kind);

// One audio endpoint as listed for the console page. The id is the string by which the
// endpoint is opened again.
struct AudioDevice {
    std::string id;
    std::string name;
    AudioDeviceKind kind{AudioDeviceKind::Render};
    bool is_virtual_cable{false};

    bool operator==(const AudioDevice&) const = default;
};

// JSON form {"id", "name", "kind", "isVirtualCable"} in that order; reading requires all
// four keys and a known kind. Json is nlohmann::json or ordered_json.
template <typename Json> void to_json(Json& out, const AudioDevice& device);
template <typename Json> AudioDevice read_audio_device(const JsonValue<Json>& in);

// Whether an endpoint's display name looks like a virtual audio cable (VB-Audio, VoiceMeeter
// and the like). Only ASCII capitals are folded; the test is the same for both directions.
bool looks_like_virtual_cable(std::string_view name);

} // namespace parlox
