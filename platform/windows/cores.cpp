#include "parlox/runtime/cores.hpp"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace parlox {

std::size_t usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's processor group, which is all of a machine of up to 64.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return std::max(std::thread::hardware_concurrency(), 1U);
    return static_cast<std::size_t>(std::popcount(process));
}

} // namespace parlox
