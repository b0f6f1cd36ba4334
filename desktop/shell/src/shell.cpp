#include "parlox/shell/shell.hpp"

#include "app_scheme.hpp"
#include "file_picker.hpp"
#include "gobject_ptr.hpp"
#include "save_dialog.hpp"
#include "web_bridge.hpp"

#include "parlox/app/identity.hpp"
#include "parlox/shell/assets.hpp"
#include "parlox/shell/main_thread.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <string>

namespace parlox::shell {

namespace {

struct WindowSpec {
    const char* label;
    const char* title;
    int width;
    int height;
    int min_width;
    int min_height;
    // The page's own background there, shown until the page first paints.
    const char* background;
};

constexpr WindowSpec console_spec{"main", "帕洛 Parlox", 1130, 740, 820, 600, "#0c1016"};
constexpr WindowSpec captions_spec{"captions", "Parlox · 悬浮字幕", 520, 210, 300, 125, "#0a0d12"};

// Until its page paints, a new window shows GTK's light theme and then the web view's white:
// both take the dark page's colour instead, so nothing flashes at start.
void paint_before_the_page(GtkWidget* window, WebKitWebView* view, const char* colour) {
    GdkRGBA rgba{};
    gdk_rgba_parse(&rgba, colour);
    webkit_web_view_set_background_color(view, &rgba);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    auto rule = std::string("window { background-color: ") + colour + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GObjectPtr<WebKitWebContext> make_context(const std::filesystem::path& storage) {
    auto data = storage.string();
    auto cache = (storage / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // One local page: nothing worth caching.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context.get());
    return context;
}

// What the console page needs of the engine, and no more: each feature left on costs the
// web process memory or start-up time.
GObjectPtr<WebKitSettings> make_settings() {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    auto* set = settings.get();
    // The page is flat text and controls that software drawing keeps up with; the GPU path
    // would load the GL driver and keep composited layers in every web process.
    webkit_settings_set_hardware_acceleration_policy(set,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page plays, records and draws nothing, and never navigates away.
    webkit_settings_set_enable_webgl(set, FALSE);
    webkit_settings_set_enable_webaudio(set, FALSE);
    webkit_settings_set_enable_media(set, FALSE);
    webkit_settings_set_enable_media_stream(set, FALSE);
    webkit_settings_set_enable_mediasource(set, FALSE);
    webkit_settings_set_enable_encrypted_media(set, FALSE);
    webkit_settings_set_enable_webrtc(set, FALSE);
    webkit_settings_set_enable_page_cache(set, FALSE);
    webkit_settings_set_enable_html5_database(set, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(set, FALSE);
    return settings;
}

} // namespace

bool init_gtk() {
    return gtk_init_check(nullptr, nullptr);
}

struct Shell::Windows {
    Windows(const commands::CommandRouter& router, Executor executor, Options shell_options)
        : options(std::move(shell_options)), context(make_context(options.storage_dir)),
          settings(make_settings()), bridge(router, std::move(executor)) {}

    ~Windows() {
        for (auto* window : {captions, console}) {
            if (window)
                gtk_widget_destroy(window);
        }
    }

    GtkWidget* make_window(const WindowSpec& spec) {
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), spec.title);
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
        GdkGeometry minimum{};
        minimum.min_width = spec.min_width;
        minimum.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
        // The captions window lives in the console's web process: a second one would cost
        // as much memory again.
        auto* view = bridge.make_view(context.get(), settings.get(), spec.label,
                                      console ? view_of(console) : nullptr);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        paint_before_the_page(window, view, spec.background);
        webkit_web_view_load_uri(view, std::string(app_url).c_str());
        if (application)
            gtk_window_set_application(GTK_WINDOW(window), application);
        return window;
    }

    void open_console() {
        if (!console) {
            console = make_window(console_spec);
            g_signal_connect(console, "delete-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                                 static_cast<Windows*>(data)->console_closing();
                                 return FALSE;
                             }),
                             this);
            g_signal_connect(console, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                 static_cast<Windows*>(data)->console = nullptr;
                             }),
                             this);
            gtk_widget_show_all(console);
        }
        // Opened before the application ran: it joins it now, so the application lasts as
        // long as the console does.
        if (application && !gtk_window_get_application(GTK_WINDOW(console)))
            gtk_window_set_application(GTK_WINDOW(console), application);
    }

    void console_closing() {
        if (captions)
            gtk_window_close(GTK_WINDOW(captions));
        if (options.console_closing)
            options.console_closing();
    }

    // What the close button does, done at once. GTK's own close request goes through an
    // idle callback, and a second request before it ran (two signals in a row) leaves an
    // idle behind that later runs on the destroyed window.
    void close_console() {
        if (!console)
            return;
        console_closing();
        gtk_widget_destroy(console);
    }

    void show_captions() {
        if (captions) {
            gtk_window_deiconify(GTK_WINDOW(captions));
            gtk_widget_show_all(captions);
            return;
        }
        captions = make_window(captions_spec);
        gtk_window_set_keep_above(GTK_WINDOW(captions), TRUE);
        // The console keeps the keyboard.
        gtk_window_set_focus_on_map(GTK_WINDOW(captions), FALSE);
        g_signal_connect(captions, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             static_cast<Windows*>(data)->captions = nullptr;
                         }),
                         this);
        gtk_widget_show_all(captions);
    }

    WebKitWebView* view_of(GtkWidget* window) const {
        return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
    }

    // The console window while it is open, for dialogs to sit over.
    static std::function<GtkWindow*()> console_of(const std::shared_ptr<Windows>& windows) {
        return [windows = std::weak_ptr<Windows>(windows)] {
            auto live = windows.lock();
            return live && live->console ? GTK_WINDOW(live->console) : nullptr;
        };
    }

    Options options;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitSettings> settings;
    WebBridge bridge;
    GtkApplication* application = nullptr;
    GtkWidget* console = nullptr;
    GtkWidget* captions = nullptr;
};

Shell::Shell(const commands::CommandRouter& router, Executor executor, Options options)
    : m_windows(std::make_shared<Windows>(router, std::move(executor), std::move(options))),
      m_picker(std::make_unique<GtkFilePicker>(Windows::console_of(m_windows))),
      m_save_dialog(std::make_unique<GtkSaveDialog>(Windows::console_of(m_windows))) {}

Shell::~Shell() = default;

int Shell::run() {
    const std::string id(app::identifier);
    GObjectPtr<GtkApplication> application(
        gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
    m_windows->application = application.get();
    g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         static_cast<Windows*>(data)->open_console();
                     }),
                     m_windows.get());
    auto close_console = +[](gpointer data) -> gboolean {
        static_cast<Windows*>(data)->close_console();
        return G_SOURCE_CONTINUE;
    };
    auto interrupt = g_unix_signal_add(SIGINT, close_console, m_windows.get());
    auto terminate = g_unix_signal_add(SIGTERM, close_console, m_windows.get());
    auto status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    g_source_remove(interrupt);
    g_source_remove(terminate);
    m_windows->application = nullptr;
    return status;
}

void Shell::open_console() {
    m_windows->open_console();
}

void Shell::close_console() {
    m_windows->close_console();
}

Task<Status> Shell::open_captions() {
    // Built before the await: g++ 12 destroys temporaries inside a co_await expression twice.
    std::function<Status()> show = [windows = std::weak_ptr<Windows>(m_windows)]() -> Status {
        auto live = windows.lock();
        if (!live)
            return fail("窗口已关闭");
        live->show_captions();
        return {};
    };
    co_return co_await on_main(std::move(show));
}

voice::FilePicker& Shell::file_picker() {
    return *m_picker;
}

caption_export::SaveDialog& Shell::save_dialog() {
    return *m_save_dialog;
}

WebKitWebView* Shell::console_view() const {
    return m_windows->view_of(m_windows->console);
}

} // namespace parlox::shell
