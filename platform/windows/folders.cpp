/*
 * Looks up environment variables and the running program's folder through the Windows API. Both
 * lookups retry with a larger buffer until the answer fits, while the two data folders are
 * resolved from the caller's PathEnvironment.
 */
#include "parlox/config/paths.hpp"

#include "wide.hpp"

#include <windows.h>

namespace parlox {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(std::string_view name) {
    auto wide_name = windows::widen(name);
    // The size asked for includes the terminating zero; a variable may change between calls.
    std::wstring value(64, L'\0');
    for (;;) {
        // Zero comes back both for an unset variable and for an empty one; only the error code
        // tells them apart, so an older code is cleared first.
        SetLastError(ERROR_SUCCESS);
        auto needed = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
        if (needed == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // On success the count leaves out the zero: 64 characters first yield 65, then 64 in a
        // buffer of 65.
        if (needed < value.size()) {
            value.resize(needed);
            return windows::narrow(value);
        }
        value.resize(needed);
    }
}

std::optional<fs::path> executable_dir() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        auto length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return std::nullopt;
        // A name that fills the buffer may have been cut short.
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

std::optional<fs::path> roaming_data_dir(const PathEnvironment& env) {
    return absolute_path_variable(env, "APPDATA");
}

std::optional<fs::path> local_data_dir(const PathEnvironment& env) {
    return absolute_path_variable(env, "LOCALAPPDATA");
}

} // namespace parlox
