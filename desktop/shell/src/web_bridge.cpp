/*
 * Carries a page's JSON requests to the command router and its answers back to the waiting
 * Promise. make_view wires a view's message signal to Replies, which files each request under a
 * number and spawns a task for it. That task takes only the number and a weak reference, so WebKit
 * objects stay on the main thread, where deliver looks the entry up again. An answer is dropped
 * when the bridge is gone or the view has started loading another document.
 */
#include "web_bridge.hpp"

#include "gobject_ptr.hpp"

#include "parlox/commands/protocol.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/shell/main_thread.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace parlox::shell {

namespace {

using nlohmann::json;

// The reply has its own reference counting and is no GObject, so GObjectPtr cannot hold it.
struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
        webkit_script_message_reply_unref(reply);
    }
};

// Which document a view shows: replaced when a new one starts loading, gone with the view.
using PageLife = std::shared_ptr<int>;

struct View {
    // Not owned: the bridge must outlive its views' messages. Shell's Windows destroys its windows
    // before its bridge member goes.
    WebBridge::Replies* replies;
    PageLife page = std::make_shared<int>();
};

} // namespace

// Replies waiting for their commands; main thread only.
struct WebBridge::Replies {
    struct Pending {
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
        GObjectPtr<JSCContext> context;
        // Weak, so that the View stays the sole owner and replacing its token expires this at
        // once.
        std::weak_ptr<int> page;
    };

    const commands::CommandRouter* router;
    Executor executor;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t next = 0;
    std::weak_ptr<Replies> self;

    void answer(Pending& entry, const std::string& text) {
        if (entry.page.expired())
            return; // the page was closed or reloaded meanwhile
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(entry.context.get(), text.c_str()));
        webkit_script_message_reply_return_value(entry.reply.get(), value.get());
    }

    // Erases the entry even when answer sent nothing, which releases the reply and the context.
    void deliver(std::uint64_t key, const std::string& text) {
        auto found = pending.find(key);
        if (found == pending.end())
            return;
        answer(found->second, text);
        pending.erase(found);
    }

    // Static, with its parameters by value: the coroutine may outlast Replies, so it must not
    // depend on `this`.
    static Task<void> run(const commands::CommandRouter* router, std::weak_ptr<Replies> replies,
                          std::uint64_t entry, std::string request) {
        auto text = co_await commands::serve_request(*router, std::move(request));
        post_to_main([replies, entry, text = std::move(text)] {
            if (auto live = replies.lock())
                live->deliver(entry, text);
        });
    }

    void receive(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
        Pending entry{
            std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>(
                webkit_script_message_reply_ref(reply)),
            GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
            view.page};
        // A value JSON cannot hold (undefined) reads as no request at all.
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), g_free);
        // Numbers start at 1 and are not reused, so a late answer cannot reach another request's
        // entry.
        auto key = ++next;
        pending.emplace(key, std::move(entry));
        spawn(executor, run(router, self, key, text ? text.get() : "")).detach();
    }
};

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* view = static_cast<View*>(data);
    view->replies->receive(*view, value, reply);
    // TRUE tells WebKit the reply is taken care of, though it comes later; the reference taken in
    // receive keeps it valid until then.
    return TRUE;
}

// Two requests pending when a reload starts both hold the old token: it expires here, and their
// answers are dropped.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<View*>(data)->page = std::make_shared<int>();
}

void delete_view(gpointer data, GClosure*) {
    delete static_cast<View*>(data);
}

} // namespace

WebBridge::WebBridge(const commands::CommandRouter& router, Executor executor)
    : m_router(router), m_executor(std::move(executor)), m_replies(std::make_shared<Replies>()) {
    m_replies->router = &m_router;
    m_replies->executor = m_executor;
    // Weak, since a shared pointer to itself would keep Replies alive for good.
    m_replies->self = m_replies;
}

WebBridge::~WebBridge() = default;

WebKitWebView* WebBridge::make_view(WebKitWebContext* context, WebKitSettings* settings,
                                    std::string_view label, WebKitWebView* related) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // For the label "main" this gives window.__PARLOX__ = {"label":"main","platform":"linux"};
    // dump() does the quoting and escaping.
    auto script =
        "window.__PARLOX__ = " + json{{"label", label}, {"platform", "linux"}}.dump() + ";";
    auto* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "parlox",
                                                                           nullptr);

    // A related view takes its web context from the view it shares a process with.
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                               "user-content-manager", content.get(), nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                               "user-content-manager", content.get(), nullptr));
    // One record per view, freed with the content manager's signal handler.
    auto* state = new View{m_replies.get()};
    g_signal_connect_data(content.get(), "script-message-with-reply-received::parlox",
                          G_CALLBACK(on_message), state, delete_view, GConnectFlags{});
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
    // Still a floating reference, which the container it is added to takes over. Loading starts
    // only after this returns, so both handlers are in place for the first document.
    return view;
}

} // namespace parlox::shell
