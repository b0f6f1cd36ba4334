#include "file_picker.hpp"

#include "native_chooser.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/shell/main_thread.hpp"

#include <string>

namespace parlox::shell {

namespace {

void show(GtkWindow* parent, OneShot<Chosen> chosen) {
    auto* chooser = gtk_file_chooser_native_new(std::string(voice::picker_title).c_str(), parent,
                                                GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(voice::picker_filter_name).c_str());
    // Patterns match case by case; the extension may be written in any case.
    gtk_file_filter_add_pattern(filter, "*.[Ww][Aa][Vv]");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter); // takes the filter
    run_native_chooser(chooser, "只能选择本机上的录音文件", std::move(chosen));
}

} // namespace

Task<Chosen> GtkFilePicker::pick_wav() {
    OneShot<Chosen> chosen;
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<void()> open = [parent = m_parent, chosen] {
        show(parent ? parent() : nullptr, chosen);
    };
    post_to_main(std::move(open));
    co_return co_await chosen.wait();
}

} // namespace parlox::shell
