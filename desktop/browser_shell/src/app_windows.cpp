/*
 * Opens windows in one of three ways behind the same interface: through a browser, through another
 * program, or by refusing with a fixed text. The factories at the end choose the class, and the
 * two classes that start a process return the status of that start unchanged. The browser's
 * arguments are built in a function of their own, apart from starting it, so the command can be
 * examined without running anything.
 */
#include "parlox/browser_shell/app_windows.hpp"

#include <fmt/format.h>

#include <utility>

namespace parlox::browser_shell {

namespace {

class BrowserWindows final : public AppWindows {
public:
    BrowserWindows(std::filesystem::path browser, std::filesystem::path profile)
        : m_browser(std::move(browser)), m_profile(std::move(profile)) {}

    Status open(const AppWindow& window) override {
        return process::start(
            app_window_command(m_browser, m_profile, window, process::is_administrator()),
            process::Output::Discarded);
    }

private:
    std::filesystem::path m_browser;
    std::filesystem::path m_profile;
};

class ProgramWindows final : public AppWindows {
public:
    explicit ProgramWindows(std::string program) : m_program(std::move(program)) {}

    // Only the address is passed, so the label and size reach the program only as far as the
    // address carries them.
    Status open(const AppWindow& window) override {
        return process::start({m_program, window.url}, process::Output::Inherited);
    }

private:
    std::string m_program;
};

class NoWindows final : public AppWindows {
public:
    explicit NoWindows(std::string reason) : m_reason(std::move(reason)) {}

    Status open(const AppWindow&) override { return fail(m_reason); }

private:
    std::string m_reason;
};

} // namespace

process::CommandLine app_window_command(const std::filesystem::path& browser,
                                        const std::filesystem::path& profile,
                                        const AppWindow& window, bool administrator) {
    // Each option and its value form one entry, so a profile path with spaces is not split. A
    // window of 520 by 210 gives "--window-size=520,210".
    process::CommandLine command{
        browser.string(),
        "--app=" + window.url,
        "--user-data-dir=" + profile.string(),
        fmt::format("--window-size={},{}", window.width, window.height),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    };
    // Chromium does not start as root on Linux with its sandbox on, so without this flag no window
    // would come up there.
    if (administrator)
        command.push_back("--no-sandbox");
    return command;
}

std::unique_ptr<AppWindows> browser_windows(std::filesystem::path browser,
                                            std::filesystem::path profile) {
    return std::make_unique<BrowserWindows>(std::move(browser), std::move(profile));
}

std::unique_ptr<AppWindows> program_windows(std::string program) {
    return std::make_unique<ProgramWindows>(std::move(program));
}

std::unique_ptr<AppWindows> no_windows(std::string reason) {
    return std::make_unique<NoWindows>(std::move(reason));
}

} // namespace parlox::browser_shell
