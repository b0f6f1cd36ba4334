#pragma once

#include "parlox/commands/router.hpp"
#include "parlox/runtime/runtime.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace parlox::shell {

// The page's side of the commands: a script message handler with reply named "parlox".
// The page calls window.webkit.messageHandlers.parlox.postMessage({id, command, args}) and
// its Promise resolves to the reply of the bridges' protocol, {id, ok} or {id, error}.
//
// Threading: main thread only. Commands run as tasks on `executor`; their answers come
// back to the main thread and go to the page only if it still shows the same document.
class WebBridge {
public:
    WebBridge(const commands::CommandRouter& router, Executor executor);
    ~WebBridge();
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    // A web view whose pages can call the commands; the page learns its window's label from
    // window.__PARLOX__, set before any of its scripts runs. With `related`, the view shares
    // that view's web process instead of starting one of its own.
    WebKitWebView* make_view(WebKitWebContext* context, WebKitSettings* settings,
                             std::string_view label, WebKitWebView* related = nullptr);

    struct Replies;

private:
    const commands::CommandRouter& m_router;
    Executor m_executor;
    std::shared_ptr<Replies> m_replies;
};

} // namespace parlox::shell
