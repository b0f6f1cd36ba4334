#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace parlox::voice {

// How the recording dialog looks.
inline constexpr std::string_view picker_title = "选择已获授权的录音";
inline constexpr std::string_view picker_filter_name = "WAV 录音";
inline constexpr std::string_view picker_filter_pattern = "*.wav";

// The operating system's file-open dialog for a WAV recording (title and filter above).
//
// Threading: pick_wav() is awaited from a task on the shared run time while the real
// dialog lives on the GUI thread. The awaiting task may be cancelled while the dialog is
// open; an implementation then drops the dialog's answer.
class FilePicker {
public:
    virtual ~FilePicker() = default;

    // The chosen file, nothing when the user cancelled, or the dialog's error text.
    virtual Task<Result<std::optional<std::filesystem::path>>> pick_wav() = 0;
};

} // namespace parlox::voice
