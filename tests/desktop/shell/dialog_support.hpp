#pragma once

// Driving GTK's file dialogs from a test in the same process: finding a dialog and its
// fields, and answering any message GTK raises over one.

#include "support/private_display.hpp"
#include "web_support.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::test {

// The mapped toplevel window titled `title`, or null.
inline GtkWindow* window_titled(std::string_view title) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        if (name && name == title && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// The text field of a file dialog that has the keyboard focus (its location or name
// field), or null.
inline GtkEntry* focused_entry(GtkWindow* dialog) {
    auto* focus = dialog ? gtk_window_get_focus(dialog) : nullptr;
    return focus && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus) ? GTK_ENTRY(focus)
                                                                        : nullptr;
}

// Runs xdotool on `display` while the loop turns (so the program under test reads what it
// sends); whether it succeeded within the limit. One that hangs is ended.
inline bool xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Process run(std::move(args), {"DISPLAY=" + display});
    std::optional<int> status;
    run_until([&] { return (status = run.wait_exit(std::chrono::milliseconds(0))).has_value(); });
    return status == 0;
}

// While it lives, every message dialog GTK shows (a file dialog's error, say) is answered
// as soon as it appears and its text kept. GTK waits for such a message in a loop of its
// own, from which the test's loop would never get control back; this timer runs inside
// that loop too.
class MessageCatcher {
public:
    MessageCatcher() : m_timer(g_timeout_add(50, &MessageCatcher::sweep, this)) {}
    ~MessageCatcher() { g_source_remove(m_timer); }
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;

    const std::vector<std::string>& messages() const { return m_messages; }

private:
    static gboolean sweep(gpointer data) {
        auto* self = static_cast<MessageCatcher*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget))
                continue;
            gchar* text = nullptr;
            gchar* detail = nullptr;
            g_object_get(widget, "text", &text, "secondary-text", &detail, nullptr);
            self->m_messages.push_back(std::string(text ? text : "") + ": " +
                                       (detail ? detail : ""));
            g_free(text);
            g_free(detail);
            gtk_widget_hide(widget);
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
    }

    std::vector<std::string> m_messages;
    guint m_timer;
};

} // namespace parlox::test
