#pragma once

#include "parlox/app/program.hpp"
#include "parlox/util/result.hpp"

#include <memory>

namespace parlox::shell {

// The console in application windows of Chromium or Chrome (the first found on the search
// path), or of the program `parts.browser_command`; without either it prints its address.
// On a display the file dialogs are GTK's, and GLib's loop runs on the main thread for them;
// without one there are no dialogs.
//
// Threading: main thread, which must hold the main context (MainContextOwner).
Result<std::unique_ptr<app::ConsoleWindows>> open_browser_console(app::ConsoleParts parts);

} // namespace parlox::shell
