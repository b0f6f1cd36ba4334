#pragma once

#include "parlox/voice/file_picker.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace parlox::shell {

// The WAV recording dialog: GtkFileChooserNative (the desktop portal's dialog where there
// is one), shown on the main thread over the window `parent` gives at that moment.
//
// Threading: pick_wav() is awaited from tasks; the dialog lives on the main thread. An
// answer nobody waits for any more is dropped.
class GtkFilePicker final : public voice::FilePicker {
public:
    explicit GtkFilePicker(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

    Task<Result<std::optional<std::filesystem::path>>> pick_wav() override;

private:
    std::function<GtkWindow*()> m_parent;
};

} // namespace parlox::shell
