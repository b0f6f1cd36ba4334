#pragma once

#include "parlox/caption_export/caption_export.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace parlox::shell {

// The caption file's save dialog: GtkFileChooserNative in save mode (the desktop portal's
// dialog where there is one), shown on the main thread over the window `parent` gives at
// that moment; it asks before replacing a file.
//
// Threading: choose() is awaited from tasks; the dialog lives on the main thread. An
// answer nobody waits for any more is dropped.
class GtkSaveDialog final : public caption_export::SaveDialog {
public:
    explicit GtkSaveDialog(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

    Task<Result<std::optional<std::filesystem::path>>>
    choose(std::string suggested_name, caption_export::CaptionFormat format) override;

private:
    std::function<GtkWindow*()> m_parent;
};

} // namespace parlox::shell
