#pragma once

#include "parlox/caption_export/caption_export.hpp"
#include "parlox/process/process.hpp"
#include "parlox/voice/file_picker.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace parlox::app {

// The file dialogs as a program of the user's choice (`parlox --dialog-command PROGRAM`),
// for scripts and tests, and for desktops whose own dialog this program cannot show. For a
// caption file it runs `PROGRAM save NAME`, NAME the suggested file name; for a recording
// `PROGRAM open-wav`. The program prints the chosen path on its standard output, or nothing
// when the user cancelled.
//
// Threading: both dialogs may be awaited from any number of tasks at once.
class ProgramDialogs final : public voice::FilePicker, public caption_export::SaveDialog {
public:
    explicit ProgramDialogs(std::string program) : m_program(std::move(program)) {}

    Task<Result<std::optional<std::filesystem::path>>> pick_wav() override;
    Task<Result<std::optional<std::filesystem::path>>>
    choose(std::string suggested_name, caption_export::CaptionFormat format) override;

private:
    std::string m_program;
};

// The path a dialog program answered: its first line, made absolute; nothing for an empty
// answer. A program that could not run, or ended with another status than 0, is a failure.
Result<std::optional<std::filesystem::path>> chosen_path(const Result<process::Finished>& finished);

} // namespace parlox::app
