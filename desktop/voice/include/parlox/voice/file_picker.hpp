#pragma once

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// A dialog that answers from a script, for tests.
//
// Threading: every member may be called from any thread.
class ScriptedFilePicker final : public FilePicker {
public:
    // The next dialogs answer these, in order; a dialog beyond the script is cancelled.
    void choose(std::filesystem::path path);
    void cancel();
    void fail(std::string error);
    // The next dialog gives its answer only once the returned signal is set; until then it
    // stays open.
    OneShot<> hold();

    // Dialogs shown so far, and whether one is waiting for its answer now.
    std::size_t opened() const;
    bool is_open() const;

    Task<Result<std::optional<std::filesystem::path>>> pick_wav() override;

private:
    struct Cancelled {};
    using Answer = std::variant<std::filesystem::path, Cancelled, std::string>;

    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::optional<OneShot<>> m_hold_next;
    std::size_t m_opened = 0;
    std::size_t m_waiting = 0;
};

} // namespace parlox::voice
