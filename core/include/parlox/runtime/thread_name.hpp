#pragma once

#include <string_view>

namespace parlox {

// Names the calling thread, so that per-thread figures (top -H, perf, /proc) tell the
// program's threads apart. Systems keep a short name: at most 15 bytes are used. Defined
// by the platform layer.
void name_this_thread(std::string_view name);

} // namespace parlox
