#pragma once

// Turning the GTK loop from a test and running script in a web view.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace parlox::test {

// Turns the main loop until `done` holds or `limit` passes; whether it held. The loop sleeps
// until something happens, as the program's own loop does, so an answer is handled the
// moment it arrives instead of after a polling pause; a short tick wakes it to look at what
// the loop does not see (the X server, another process, another thread).
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() <= deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return held;
}

// Runs `body` as an async function in the view's page and gives its value as JSON, or
// nothing when it threw or did not finish in time.
inline std::optional<nlohmann::json> call_js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::optional<nlohmann::json> value;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* reached = static_cast<Outcome*>(data);
            GError* error = nullptr;
            auto* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                reached->value = nlohmann::json::parse(text ? text : "null", nullptr, false);
                g_free(text);
                g_object_unref(value);
            } else {
                g_error_free(error);
            }
            reached->done = true;
        },
        &outcome);
    if (!run_until([&] { return outcome.done; }))
        return std::nullopt;
    return outcome.value;
}

// Waits until the view has loaded its page.
inline bool loaded(WebKitWebView* view) {
    return run_until([&] {
        return !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_estimated_load_progress(view) >= 1.0;
    });
}

} // namespace parlox::test
