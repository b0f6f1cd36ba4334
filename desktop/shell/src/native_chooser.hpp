#pragma once

#include "parlox/runtime/one_shot.hpp"
#include "parlox/util/result.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlox::shell {

// What a file dialog answers: a local path, nothing when cancelled, or an error.
using Chosen = Result<std::optional<std::filesystem::path>>;

// Shows `chooser` (modal, on the main thread) and hands its answer to `chosen`; a choice
// that is no local file (a network location) answers `not_local`. `picked`, when given, also
// hears of a chosen local file, on the main thread. Takes the chooser.
void run_native_chooser(GtkFileChooserNative* chooser, std::string not_local,
                        OneShot<Chosen> chosen,
                        std::function<void(const std::filesystem::path&)> picked = {});

} // namespace parlox::shell
