#include "file_picker.hpp"

#include "parlox/runtime/one_shot.hpp"
#include "parlox/shell/main_thread.hpp"

#include <memory>
#include <string>

namespace parlox::shell {

namespace {

using Choice = Result<std::optional<std::filesystem::path>>;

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
            choice = fail("只能选择本机上的录音文件");
        g_free(path);
        if (file)
            g_object_unref(file);
    }
    g_object_unref(dialog->chooser);
    dialog->chosen.set(std::move(choice));
}

void show(GtkWindow* parent, OneShot<Choice> chosen) {
    auto* chooser = gtk_file_chooser_native_new(std::string(voice::picker_title).c_str(), parent,
                                                GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(voice::picker_filter_name).c_str());
    // Patterns match case by case; the extension may be written in any case.
    gtk_file_filter_add_pattern(filter, "*.[Ww][Aa][Vv]");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter); // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* dialog = new Dialog{chooser, std::move(chosen)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

Task<Choice> GtkFilePicker::pick_wav() {
    OneShot<Choice> chosen;
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<void()> open = [parent = m_parent, chosen] {
        show(parent ? parent() : nullptr, chosen);
    };
    post_to_main(std::move(open));
    co_return co_await chosen.wait();
}

} // namespace parlox::shell
