#pragma once

#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

// What the configuration lookups read from the process. Tests build their own.
struct PathEnvironment {
    // An environment variable's value, or nothing when it is not set.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    std::optional<std::filesystem::path> working_dir;
    std::optional<std::filesystem::path> executable_dir;

    // The running process: its environment, working folder and executable's folder.
    static PathEnvironment current();
};

inline constexpr std::string_view config_file_name = "config.json";
inline constexpr std::string_view default_app_dir_name = "com.ubk.zmv";

// A file that only the Parlox source tree has, at this path below its root. A program run
// from a build folder inside the tree finds the developer's config.json at that root.
inline constexpr std::string_view source_tree_marker = "core/src/config/source-tree.marker";

// How many folders above the executable's are searched for the source tree.
inline constexpr int source_tree_search_depth = 8;

// A variable that names an absolute path: set, valid UTF-8, not blank and absolute. Inline,
// for the platform layer's folder rules.
inline std::optional<std::filesystem::path> absolute_path_variable(const PathEnvironment& env,
                                                                   std::string_view name) {
    auto value = env.variable(name);
    if (!value || !is_valid_utf8(*value) || is_blank(*value))
        return std::nullopt;
    auto path = path_from_utf8(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// Defined by the platform layer:

// An environment variable of this process, UTF-8 where the system keeps text as UTF-16.
std::optional<std::string> environment_variable(std::string_view name);

// The folder of this process's executable; nothing where the system does not tell.
std::optional<std::filesystem::path> executable_dir();

// The per-user roaming settings folder: $XDG_CONFIG_HOME, else ~/.config (Linux);
// %APPDATA% (Windows).
std::optional<std::filesystem::path> roaming_data_dir(const PathEnvironment& env);

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share (Linux); %LOCALAPPDATA%
// (Windows).
std::optional<std::filesystem::path> local_data_dir(const PathEnvironment& env);

// The roaming folder joined with "com.ubk.zmv"; else the working folder's, else "./".
std::filesystem::path default_app_dir(const PathEnvironment& env);

// Where config.json may be, most specific first: $ZMV_CONFIG, the working folder, the
// executable's folder, source-tree roots above the executable, then app_dir.
std::vector<std::filesystem::path> candidates(const std::filesystem::path& app_dir,
                                              const PathEnvironment& env);

// The first candidate that is an existing regular file.
std::optional<std::filesystem::path> pick(const std::vector<std::filesystem::path>& paths);

// The first existing candidate, else app_dir joined with "config.json".
std::filesystem::path resolve(const std::filesystem::path& app_dir, const PathEnvironment& env);

// The desktop's configuration file: the one found for its own folder, else the one found
// for default_app_dir, else config.json in its own folder (where a new file belongs).
std::filesystem::path config_path(const std::filesystem::path& desktop_app_dir,
                                  const PathEnvironment& env);

} // namespace parlox
