/*
 * Runs an external dialog program and reads the user's choice from what it prints. Both dialogs
 * build a command line and send it through ask() to chosen_path(), which keeps three outcomes
 * apart: a path, no choice, and a failure.
 */
#include "parlox/app/program_dialogs.hpp"

#include <fmt/format.h>

#include <system_error>

namespace parlox::app {

namespace {

// A path, with room to spare.
constexpr std::size_t answer_limit = 64 * 1024;

Task<Result<std::optional<std::filesystem::path>>> ask(process::CommandLine command) {
    co_return chosen_path(co_await process::run(std::move(command), answer_limit));
}

} // namespace

Task<Result<std::optional<std::filesystem::path>>> ProgramDialogs::pick_wav() {
    return ask({m_program, "open-wav"});
}

Task<Result<std::optional<std::filesystem::path>>>
ProgramDialogs::choose(std::string suggested_name, caption_export::CaptionFormat) {
    return ask({m_program, "save", std::move(suggested_name)});
}

Result<std::optional<std::filesystem::path>>
chosen_path(const Result<process::Finished>& finished) {
    if (!finished)
        return fail(fmt::format("无法运行文件对话框程序：{}", finished.error()));
    if (finished->status != 0)
        return fail(fmt::format("文件对话框程序失败（退出状态 {}）。", finished->status));
    std::string_view answer = finished->output;
    // Only the first line counts; without a newline, find() gives npos and the whole output is
    // kept. "/tmp/a.wav\r\n" ends up as "/tmp/a.wav".
    answer = answer.substr(0, answer.find('\n'));
    if (answer.ends_with('\r'))
        answer.remove_suffix(1);
    // A clean exit with an empty first line means nothing was chosen: a success without a path.
    if (answer.empty())
        return std::optional<std::filesystem::path>();
    std::error_code error;
    // A relative answer is resolved against this process's current directory.
    auto path = std::filesystem::absolute(std::filesystem::path(answer), error);
    if (error)
        return fail(fmt::format("无法运行文件对话框程序：{}", error.message()));
    return std::optional(path);
}

} // namespace parlox::app
