/*
 * Derives the application's folders by appending its identifier to the user's base folders, and
 * clears out a retired settings file. An unknown base folder becomes a failure text that names the
 * variables to set.
 */
#include "parlox/app/folders.hpp"

#include "parlox/app/identity.hpp"

#include <system_error>

namespace parlox::app {

namespace fs = std::filesystem;

Result<fs::path> application_data_dir(const PathEnvironment& env) {
    auto roaming = roaming_data_dir(env);
    if (!roaming)
        return fail("cannot find the user's configuration folder: set HOME or XDG_CONFIG_HOME");
    return *roaming / identifier;
}

Result<fs::path> webview_data_dir(const PathEnvironment& env) {
    auto data = local_data_dir(env);
    if (!data)
        return fail("cannot find the user's data folder: set HOME or XDG_DATA_HOME");
    return *data / identifier / "webview";
}

void remove_retired_settings(const fs::path& app_dir, std::ostream& errors) {
    std::error_code error;
    // This overload reports through `error` instead of throwing, and a file that does not exist
    // leaves `error` clear.
    fs::remove(app_dir / "product.json", error);
    if (error)
        errors << "Could not remove retired settings file: " << error.message() << '\n';
}

} // namespace parlox::app
