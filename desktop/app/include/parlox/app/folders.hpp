#pragma once

#include "parlox/config/paths.hpp"
#include "parlox/util/result.hpp"

#include <filesystem>
#include <ostream>

namespace parlox::app {

// Preferences, clones and the voice catalogue: $XDG_CONFIG_HOME/com.parlox.app, else
// ~/.config/com.parlox.app. Fails when neither is known.
Result<std::filesystem::path> application_data_dir(const PathEnvironment& env);

// The web view's storage (the glossary libraries live in its local storage):
// $XDG_DATA_HOME/com.parlox.app/webview, else ~/.local/share/com.parlox.app/webview.
Result<std::filesystem::path> webview_data_dir(const PathEnvironment& env);

// The profile of the browser that shows the console (with the page's local storage):
// $XDG_DATA_HOME/com.parlox.app/browser, else ~/.local/share/com.parlox.app/browser.
Result<std::filesystem::path> browser_profile_dir(const PathEnvironment& env);

// Deletes the retired settings file "product.json" of the folder. A missing file is fine;
// any other failure is reported on `errors` and start-up goes on.
void remove_retired_settings(const std::filesystem::path& app_dir, std::ostream& errors);

// Deletes the temporary files ("preferences.tmp", "clones.json.tmp", ...) that a writer
// killed mid-write left in the folder; those a live writer (another window) holds stay.
// A file that cannot be removed is reported on `errors` and start-up goes on.
void remove_leftover_temporaries(const std::filesystem::path& app_dir, std::ostream& errors);

} // namespace parlox::app
