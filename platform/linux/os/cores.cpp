#include "parlox/runtime/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace parlox {

std::size_t usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // A machine with more processors than a cpu_set_t holds is refused; count them all then.
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return std::max(std::thread::hardware_concurrency(), 1U);
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

} // namespace parlox
