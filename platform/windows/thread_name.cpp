#include "parlox/runtime/thread_name.hpp"

#include "wide.hpp"

#include <windows.h>

// Windows 10 has it since 1607; the mingw headers do not declare it yet.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE thread, PCWSTR description);

namespace parlox {

void name_this_thread(std::string_view name) {
    // Kept as short as on Linux, so that both systems show the same names.
    const auto wide = windows::widen(name.substr(0, 15));
    SetThreadDescription(GetCurrentThread(), wide.c_str());
}

} // namespace parlox
