/*
 * Decides which configuration file to use. The environment is captured in a struct, candidate
 * paths are listed from it in order of priority, and the first that is an existing file wins. When
 * none exists, the path in the application folder is returned anyway, so callers must expect a
 * path with no file behind it.
 */
#include "parlox/config/paths.hpp"

#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <system_error>

namespace parlox {

namespace fs = std::filesystem;

namespace {

// A variable counts when it is set, valid UTF-8 and not blank.
std::optional<std::string> usable_variable(const PathEnvironment& env, std::string_view name) {
    auto value = env.variable(name);
    if (!value || !is_valid_utf8(*value) || is_blank(*value))
        return std::nullopt;
    return value;
}

bool is_file(const fs::path& path) {
    // The error_code overload makes a missing or inaccessible path count as no file instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

PathEnvironment PathEnvironment::current() {
    PathEnvironment env;
    env.variable = environment_variable;
    std::error_code error;
    auto working_dir = fs::current_path(error);
    // On failure the working directory stays unset, and the lookups skip it.
    if (!error)
        env.working_dir = working_dir;
    env.executable_dir = parlox::executable_dir();
    return env;
}

fs::path default_app_dir(const PathEnvironment& env) {
    if (auto roaming = roaming_data_dir(env))
        return *roaming / default_app_dir_name;
    if (env.working_dir)
        return *env.working_dir / default_app_dir_name;
    return fs::path(".") / default_app_dir_name;
}

// Order is priority. Apart from the source tree folders, paths are listed without checking that
// they exist; pick() does that.
std::vector<fs::path> candidates(const fs::path& app_dir, const PathEnvironment& env) {
    std::vector<fs::path> paths;
    if (auto chosen = usable_variable(env, "ZMV_CONFIG"))
        paths.push_back(path_from_utf8(trim(*chosen)));
    if (env.working_dir)
        paths.push_back(*env.working_dir / config_file_name);
    if (env.executable_dir) {
        paths.push_back(*env.executable_dir / config_file_name);
        fs::path folder = *env.executable_dir;
        for (int level = 0; level < source_tree_search_depth; ++level) {
            // Stops at the top: a root is its own parent, and a relative path runs out with an
            // empty one.
            if (folder.parent_path() == folder || folder.parent_path().empty())
                break;
            folder = folder.parent_path();
            if (is_file(folder / source_tree_marker))
                paths.push_back(folder / config_file_name);
        }
    }
    paths.push_back(app_dir / config_file_name);
    return paths;
}

std::optional<fs::path> pick(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        if (is_file(path))
            return path;
    }
    return std::nullopt;
}

fs::path resolve(const fs::path& app_dir, const PathEnvironment& env) {
    return pick(candidates(app_dir, env)).value_or(app_dir / config_file_name);
}

fs::path config_path(const fs::path& desktop_app_dir, const PathEnvironment& env) {
    auto own = resolve(desktop_app_dir, env);
    if (is_file(own))
        return own;
    // The two candidate lists differ only in their last entry. As the first search found no file,
    // this one can only succeed with the default application folder.
    auto shared = resolve(default_app_dir(env), env);
    if (is_file(shared))
        return shared;
    return own;
}

} // namespace parlox
