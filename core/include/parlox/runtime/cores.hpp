#pragma once

#include <cstddef>

namespace parlox {

// How many processors this process may run on: the ones it was given (an affinity mask
// such as taskset's), which can be far fewer than the machine has. At least 1. Defined by
// the platform layer.
std::size_t usable_cores();

} // namespace parlox
