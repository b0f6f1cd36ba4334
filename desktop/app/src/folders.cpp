/*
 * Works out the user's folders for this program from the environment and clears old files from the
 * data folder. Settings go under the roaming folder, while the web view's and the browser's data
 * go under the local one; the path functions create nothing. The two cleanups report trouble on a
 * stream and never fail the start.
 */
#include "parlox/app/folders.hpp"

#include "parlox/app/identity.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"

#include <system_error>

namespace parlox::app {

namespace fs = std::filesystem;

Result<fs::path> application_data_dir(const PathEnvironment& env) {
    auto roaming = roaming_data_dir(env);
    if (!roaming)
        return fail("cannot find the user's configuration folder: set HOME or XDG_CONFIG_HOME");
    return *roaming / identifier;
}

namespace {

// The shared parent of `webview` and `browser`, which keeps the data of the two apart.
Result<fs::path> local_app_dir(const PathEnvironment& env) {
    auto data = local_data_dir(env);
    if (!data)
        return fail("cannot find the user's data folder: set HOME or XDG_DATA_HOME");
    return *data / identifier;
}

} // namespace

Result<fs::path> webview_data_dir(const PathEnvironment& env) {
    auto dir = local_app_dir(env);
    if (!dir)
        return dir;
    return *dir / "webview";
}

Result<fs::path> browser_profile_dir(const PathEnvironment& env) {
    auto dir = local_app_dir(env);
    if (!dir)
        return dir;
    return *dir / "browser";
}

void remove_retired_settings(const fs::path& app_dir, std::ostream& errors) {
    auto retired = app_dir / "product.json";
    std::error_code error;
    // With an `error_code` nothing is thrown, and a file that is already gone normally sets no
    // error, so repeated starts stay silent.
    fs::remove(retired, error);
    // A read-only folder refuses even to remove what is not there.
    std::error_code unseen;
    if (error && fs::symlink_status(retired, unseen).type() != fs::file_type::not_found)
        errors << "Could not remove retired settings file: " << error.message() << '\n';
}

void remove_leftover_temporaries(const fs::path& app_dir, std::ostream& errors) {
    // A folder not made yet holds nothing to remove.
    std::error_code error;
    // An error on opening or on moving to the next entry ends the loop without a message; entries
    // handled before it stay handled.
    for (fs::directory_iterator entry(app_dir, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        std::error_code unknown;
        // `a.json.tmp` goes on to the removal, while a file named just `.tmp` has no extension and
        // is skipped. The status does not follow links, so a link to a folder is not taken for a
        // folder.
        if (path.extension() != ".tmp" ||
            entry->symlink_status(unknown).type() == fs::file_type::directory)
            continue;
        if (auto removed = remove_abandoned_temporary(path); !removed)
            errors << "Could not remove leftover temporary file " << path_to_utf8(path) << ": "
                   << removed.error() << '\n';
    }
}

} // namespace parlox::app
