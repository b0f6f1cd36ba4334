#pragma once

// This program's own virtual cable on a PulseAudio (or PipeWire) server: a null sink whose
// description passes the virtual-cable test. What is played into it comes out of its
// monitor, which OBS or a meeting app records as a microphone. It lives until it is
// removed or the sound server restarts.

#include "parlox/audio/devices.hpp"
#include "parlox/util/result.hpp"

#include <string_view>

namespace parlox {

// The sink's name as the program makes it, and its description.
inline constexpr std::string_view virtual_cable_name = "parlox_virtual_cable";
inline constexpr std::string_view virtual_cable_description = "Parlox Virtual Cable";

// Loads the null sink `name`, or finds the one loaded before; its playback side as listed.
Result<AudioDevice> create_null_sink_cable(std::string_view name);

// Unloads the null sink `id` if this program made it; any other device is refused.
Status remove_null_sink_cable(std::string_view id);

} // namespace parlox
