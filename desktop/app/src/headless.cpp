/*
 * Stands in for the windows and file dialogs where none can be shown: every request fails at once
 * with the same text.
 */
#include "parlox/app/headless.hpp"

#include <string>

namespace parlox::app {

Task<Status> NoWindows::open_captions() {
    co_return fail(std::string(no_windows_text));
}

Task<Result<std::optional<std::filesystem::path>>> NoFilePicker::pick_wav() {
    co_return fail(std::string(no_windows_text));
}

Task<Result<std::optional<std::filesystem::path>>>
NoSaveDialog::choose(std::string, caption_export::CaptionFormat) {
    co_return fail(std::string(no_windows_text));
}

} // namespace parlox::app
