/*
 * Shows a native file dialog and turns its response into one answer for the waiting task. A
 * heap-allocated record carries what the answer needs from the call that shows the dialog to the
 * signal handler, which frees it.
 */
#include "native_chooser.hpp"

#include <memory>

namespace parlox::shell {
namespace {

// One open dialog and where its answer goes; freed when the dialog answers.
struct Dialog {
    GtkFileChooserNative* chooser;
    std::string not_local;
    OneShot<Chosen> chosen;
    std::function<void(const std::filesystem::path&)> picked;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    // Takes the record back from the signal, so it is freed on return.
    std::unique_ptr<Dialog> dialog(static_cast<Dialog*>(data));
    // Any response but accept keeps this value and counts as cancelled.
    Chosen choice = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog->chooser));
        // Null for a file that has no local path.
        char* path = file ? g_file_get_path(file) : nullptr;
        if (path) {
            choice = std::optional<std::filesystem::path>(path);
            if (dialog->picked)
                dialog->picked(path);
        } else
            choice = fail(dialog->not_local);
        g_free(path);
        if (file)
            g_object_unref(file);
    }
    // Drops the reference taken over by run_native_chooser.
    g_object_unref(dialog->chooser);
    // Comes after `picked`, so what that noted is in place before the answer is given.
    dialog->chosen.set(std::move(choice));
}

} // namespace

void run_native_chooser(GtkFileChooserNative* chooser, std::string not_local,
                        OneShot<Chosen> chosen,
                        std::function<void(const std::filesystem::path&)> picked) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* dialog = new Dialog{chooser, std::move(not_local), std::move(chosen), std::move(picked)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace parlox::shell
