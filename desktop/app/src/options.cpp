/*
 * Reads the command line into `ProgramOptions`, or gives nothing as soon as one option is unknown,
 * repeated or badly combined. Each branch tells through `taken` whether its option was accepted.
 */
#include "parlox/app/options.hpp"

#include <utility>

namespace parlox::app {

std::optional<ProgramOptions> parse_options(std::span<const std::string_view> options) {
    ProgramOptions parsed;
    for (std::size_t i = 0; i < options.size(); ++i) {
        auto option = options[i];
        // An option that takes a program: given once, followed by one that is no option.
        auto program = [&](std::string& into) {
            // `--dialog-command --browser` is refused, as is a missing or empty program. On
            // success `++i` steps over the program, so the loop does not read it as an option.
            if (!into.empty() || i + 1 == options.size() || options[i + 1].empty() ||
                options[i + 1].starts_with("--"))
                return false;
            into = options[++i];
            return true;
        };
        // An option that goes with no other.
        auto alone = [&](ProgramOptions::Mode mode) {
            parsed.mode = mode;
            return options.size() == 1;
        };
        bool taken = false;
        // `exchange` returns the former value, so a second `--browser` is refused.
        if (option == "--browser")
            taken = !std::exchange(parsed.browser, true);
        else if (option == "--browser-command")
            taken = program(parsed.browser_command);
        else if (option == "--dialog-command")
            taken = program(parsed.dialog_command);
        else if (option == "--bridge")
            taken = alone(ProgramOptions::Mode::Bridge);
        else if (option == "--help")
            taken = alone(ProgramOptions::Mode::Help);
        else if (option == "--version")
            taken = alone(ProgramOptions::Mode::Version);
        if (!taken)
            return std::nullopt;
    }
    // Done after the loop, so that `--browser-command P --browser` is not mistaken for a repeated
    // `--browser`.
    parsed.browser = parsed.browser || !parsed.browser_command.empty();
    return parsed;
}

} // namespace parlox::app
