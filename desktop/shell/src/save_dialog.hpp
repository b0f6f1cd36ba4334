#pragma once

#include "parlox/caption_export/caption_export.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace parlox::shell {

// The caption file's save dialog: GtkFileChooserNative in save mode (the desktop portal's
// dialog where there is one), shown on the main thread over the window `parent` gives at
// that moment; it asks before replacing a file. It opens in the folder the last file went
// to while the program runs; at first in the videos folder, beside the recordings (OBS
// records there by default, and a player looks for subtitles next to the video), or the
// home folder when the user has no videos folder.
//
// Threading: choose() is awaited from tasks; the dialog lives on the main thread, and so
// does the last folder. An answer nobody waits for any more is dropped.
class GtkSaveDialog final : public caption_export::SaveDialog {
public:
    explicit GtkSaveDialog(std::function<GtkWindow*()> parent)
        : m_parent(std::move(parent)), m_last_folder(std::make_shared<std::filesystem::path>()) {}

    Task<Result<std::optional<std::filesystem::path>>>
    choose(std::string suggested_name, caption_export::CaptionFormat format) override;

private:
    std::function<GtkWindow*()> m_parent;
    // Shared with the open dialog, which may answer after this is gone.
    std::shared_ptr<std::filesystem::path> m_last_folder;
};

} // namespace parlox::shell
