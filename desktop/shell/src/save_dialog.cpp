#include "save_dialog.hpp"

#include "parlox/runtime/one_shot.hpp"
#include "parlox/shell/main_thread.hpp"

#include <memory>
#include <string>

namespace parlox::shell {

namespace {

using Choice = Result<std::optional<std::filesystem::path>>;
using caption_export::CaptionFormat;

// One open dialog and where its answer goes; freed when the dialog answers.
struct Dialog {
    GtkFileChooserNative* chooser;
    OneShot<Choice> chosen;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<Dialog> dialog(static_cast<Dialog*>(data));
    Choice choice = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog->chooser));
        char* path = file ? g_file_get_path(file) : nullptr;
        if (path)
            choice = std::optional<std::filesystem::path>(path);
        else
            choice = fail("只能把字幕保存到本机的文件夹");
        g_free(path);
        if (file)
            g_object_unref(file);
    }
    g_object_unref(dialog->chooser);
    dialog->chosen.set(std::move(choice));
}

void show(GtkWindow* parent, const std::string& name, CaptionFormat format,
          OneShot<Choice> chosen) {
    auto* chooser = gtk_file_chooser_native_new("导出字幕", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                "保存", "取消");
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_name(files, name.c_str());
    auto* filter = gtk_file_filter_new();
    const bool srt = format == CaptionFormat::SubRip;
    gtk_file_filter_set_name(filter, srt ? "SubRip 字幕" : "WebVTT 字幕");
    // Patterns match case by case; the extension may be written in any case.
    gtk_file_filter_add_pattern(filter, srt ? "*.[Ss][Rr][Tt]" : "*.[Vv][Tt][Tt]");
    gtk_file_chooser_add_filter(files, filter); // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* dialog = new Dialog{chooser, std::move(chosen)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

Task<Choice> GtkSaveDialog::choose(std::string suggested_name, CaptionFormat format) {
    OneShot<Choice> chosen;
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<void()> open = [parent = m_parent, name = std::move(suggested_name), format,
                                  chosen] {
        show(parent ? parent() : nullptr, name, format, chosen);
    };
    post_to_main(std::move(open));
    co_return co_await chosen.wait();
}

} // namespace parlox::shell
