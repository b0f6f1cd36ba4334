#pragma once

#include "parlox/net/websocket.hpp"
#include "parlox/overlay/address.hpp"
#include "parlox/overlay/request.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/util/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace parlox::overlay {

struct OverlayState;

// One line the overlay shows: a finished sentence, or the sentence still being recognised
// (id "draft", without translation).
struct OverlayLine {
    std::string id;
    std::string source;
    std::string target;

    bool operator==(const OverlayLine&) const = default;
};

// Each call waits for the next change of the captions and answers the lines to show.
using CaptionFeed = std::function<Task<std::vector<OverlayLine>>()>;

// What another site on the server's port answers to one of its requests: a whole response
// (http_response), after which the connection closes, ...
struct SiteReply {
    std::string bytes;
    // The request showed the site's token: the connection is no longer one that may be
    // closed to make room for a newcomer.
    bool authorised = false;
};
// ... or the connection taken over as a WebSocket, handed to `take` once the upgrade
// succeeded. Upgrades are only for requests that showed the site's token.
struct SiteUpgrade {
    WebSocketOptions options;
    std::function<void(WebSocketConnection)> take;
};
using SiteAnswer = std::variant<SiteReply, SiteUpgrade>;

// Answers the requests below a site's path prefix that passed the server's checks (a
// complete head within the limits, one of this server's Host names). Runs on the server's
// tasks, several at once.
using Site = std::function<SiteAnswer(const Request& request)>;

// Serves the live captions to a browser source (OBS, or any browser) on 127.0.0.1: the
// page at "/captions" and the stream of caption changes at "/events", both only with the
// token in the query, so no other local user can read along, and only to requests whose
// Host is this loopback address. The page's script and style sheet are served to anyone:
// they hold nothing of the session. Without the token the page's address answers 403 with
// a short page that says where the current address is; anything else 403, or 404 with it.
//
// Whoever has no token can hold no connection for long: a request head must arrive within
// a few seconds, and when too many connections wait for theirs the one waiting longest
// is closed for the newcomer. Only streams opened with the token take one of the few
// stream places; beyond them a stream is answered 503.
//
// The page takes its look from its own query: `size` (font size in pixels), `color` and
// `translationColor` (CSS colours), `background` (a CSS colour; transparent by default),
// `show` ("both", "source" or "translation") and `lines` (how many recent lines, 1-10).
//
// Threading: url(), address(), port(), publish() and change_token() may be called from any
// thread; follow() from the owner's. The destructor stops serving and waits for the
// server's tasks; it must not run on a run time thread.
class OverlayServer {
public:
    // Listens on the address's port of 127.0.0.1 (0: any free port), falling back to any
    // free port when that one is taken, and opens the page to the address's token.
    static Result<std::unique_ptr<OverlayServer>> start(Executor executor, OverlayAddress address);
    ~OverlayServer();

    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    // "http://127.0.0.1:<port>/captions?token=<token>".
    std::string url() const;
    // The token in force and the port listened on.
    OverlayAddress address() const;
    std::uint16_t port() const;

    // The lines every open page shows from now on. Pages hear only of changes.
    void publish(const std::vector<OverlayLine>& lines);
    // Publishes whatever `feed` answers, call after call, for as long as the server lives.
    // Replaces any feed followed before.
    void follow(CaptionFeed feed);

    // From now on only `token` opens the page; streams opened with another one end.
    void change_token(std::string token);

    // Serves `site` beside the captions for every path that starts with `prefix` (a path
    // of its own, such as "/console/"), replacing any site mounted there before.
    void mount(std::string prefix, Site site);

private:
    OverlayServer() = default;

    Executor m_executor;
    std::shared_ptr<OverlayState> m_state;
    TaskHandle<void> m_listening;
    TaskHandle<void> m_following;
};

} // namespace parlox::overlay
