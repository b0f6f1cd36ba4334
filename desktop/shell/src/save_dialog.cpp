/*
 * Asks where to save a caption file. The awaiting task posts the work to the main thread, where
 * the dialog is built and shown, and resumes once the answer is set. The folder of the last chosen
 * file is shared between dialogs, so the next one opens there.
 */
#include "save_dialog.hpp"

#include "native_chooser.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/shell/main_thread.hpp"

#include <string>

namespace parlox::shell {

namespace {

using caption_export::CaptionFormat;

// The videos folder may be unset or no longer exist; the home folder stands in for it. With the
// error code, is_directory reports failure as false instead of throwing.
std::filesystem::path start_folder() {
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    std::error_code error;
    if (videos && std::filesystem::is_directory(videos, error))
        return videos;
    return g_get_home_dir();
}

void show(GtkWindow* parent, const std::string& name, CaptionFormat format, OneShot<Chosen> chosen,
          const std::shared_ptr<std::filesystem::path>& last_folder) {
    auto* chooser = gtk_file_chooser_native_new("导出字幕", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                "保存", "取消");
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // Empty until a local file has been chosen.
    const auto folder = last_folder->empty() ? start_folder() : *last_folder;
    gtk_file_chooser_set_current_folder(files, folder.c_str());
    gtk_file_chooser_set_current_name(files, name.c_str());
    auto* filter = gtk_file_filter_new();
    const bool srt = format == CaptionFormat::SubRip;
    gtk_file_filter_set_name(filter, srt ? "SubRip 字幕" : "WebVTT 字幕");
    // Patterns match case by case; the extension may be written in any case.
    gtk_file_filter_add_pattern(filter, srt ? "*.[Ss][Rr][Tt]" : "*.[Vv][Tt][Tt]");
    gtk_file_chooser_add_filter(files, filter); // takes the filter
    // The callback shares ownership of the folder, so it can still be written if the GtkSaveDialog
    // is gone when the user answers. Choosing "/home/a/x.srt" stores "/home/a"; cancelling leaves
    // it as it was.
    run_native_chooser(
        chooser, "只能把字幕保存到本机的文件夹", std::move(chosen),
        [last_folder](const std::filesystem::path& file) { *last_folder = file.parent_path(); });
}

} // namespace

Task<Chosen> GtkSaveDialog::choose(std::string suggested_name, CaptionFormat format) {
    OneShot<Chosen> chosen;
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<void()> open = [parent = m_parent, name = std::move(suggested_name), format,
                                  chosen, last_folder = m_last_folder] {
        // The parent is asked for only now, on the main thread, so it is the window of this
        // moment.
        show(parent ? parent() : nullptr, name, format, chosen, last_folder);
    };
    post_to_main(std::move(open));
    co_return co_await chosen.wait();
}

} // namespace parlox::shell
