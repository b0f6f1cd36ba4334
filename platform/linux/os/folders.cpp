/*
 * Finds the program's own folder through /proc and the per-user folders through the XDG variables.
 * An XDG variable wins and is used as it stands; otherwise the usual subfolder is appended to
 * HOME, so a HOME of /home/u gives /home/u/.config. With neither there is no result, and no folder
 * is created here.
 */
#include "parlox/config/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace parlox {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(std::string_view name) {
    // Linux keeps the environment as bytes; whether they are UTF-8 is for the reader.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> executable_dir() {
    std::error_code error;
    // The kernel keeps this link pointing at the running executable, whatever the working folder
    // or argv[0].
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return executable.parent_path();
}

std::optional<fs::path> roaming_data_dir(const PathEnvironment& env) {
    if (auto config_home = absolute_path_variable(env, "XDG_CONFIG_HOME"))
        return config_home;
    if (auto home = absolute_path_variable(env, "HOME"))
        return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> local_data_dir(const PathEnvironment& env) {
    if (auto data_home = absolute_path_variable(env, "XDG_DATA_HOME"))
        return data_home;
    if (auto home = absolute_path_variable(env, "HOME"))
        return *home / ".local" / "share";
    return std::nullopt;
}

} // namespace parlox
