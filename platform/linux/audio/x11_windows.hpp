#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <set>

namespace parlox {

// The processes that own a visible top-level window on the X display. None when X cannot
// tell: no display to connect to, or a Wayland session, where X sees only some windows.
Result<std::optional<std::set<std::uint32_t>>> visible_window_owners();

} // namespace parlox
