#pragma once

#include "parlox/app/window_host.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/voice/file_picker.hpp"

#include <string>
#include <string_view>

namespace parlox::app {

// The line bridge has no windows: the commands that need one answer why not.
inline constexpr std::string_view no_windows_text = "没有图形界面，无法打开窗口。";

class NoWindows final : public WindowHost {
public:
    Task<Status> open_captions() override;
};

class NoFilePicker final : public voice::FilePicker {
public:
    Task<Result<std::optional<std::filesystem::path>>> pick_wav() override;
};

class NoSaveDialog final : public caption_export::SaveDialog {
public:
    Task<Result<std::optional<std::filesystem::path>>>
    choose(std::string suggested_name, caption_export::CaptionFormat format) override;
};

} // namespace parlox::app
