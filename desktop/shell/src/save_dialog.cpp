#include "save_dialog.hpp"

#include "native_chooser.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/shell/main_thread.hpp"

#include <string>

namespace parlox::shell {

namespace {

using caption_export::CaptionFormat;

void show(GtkWindow* parent, const std::string& name, CaptionFormat format,
          OneShot<Chosen> chosen) {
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
    run_native_chooser(chooser, "只能把字幕保存到本机的文件夹", std::move(chosen));
}

} // namespace

Task<Chosen> GtkSaveDialog::choose(std::string suggested_name, CaptionFormat format) {
    OneShot<Chosen> chosen;
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<void()> open = [parent = m_parent, name = std::move(suggested_name), format,
                                  chosen] {
        show(parent ? parent() : nullptr, name, format, chosen);
    };
    post_to_main(std::move(open));
    co_return co_await chosen.wait();
}

} // namespace parlox::shell
