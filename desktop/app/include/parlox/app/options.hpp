#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox::app {

// What the program's command line asks for.
struct ProgramOptions {
    enum class Mode { Console, Bridge, Help, Version };
    Mode mode = Mode::Console;
    // The console in a browser's windows; a browser command is started in place of the
    // browser.
    bool browser = false;
    std::string browser_command;
    // A program asked in place of the file dialogs.
    std::string dialog_command;

    bool operator==(const ProgramOptions&) const = default;
};

// The options without the program's name; nothing when they make no sense.
std::optional<ProgramOptions> parse_options(std::span<const std::string_view> options);

} // namespace parlox::app
