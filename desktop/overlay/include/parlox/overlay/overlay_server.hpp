#pragma once

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace parlox::overlay {

struct OverlayState;

// The port tried first, so a browser source set up once keeps working while the port is
// free; another one is taken when it is not.
inline constexpr std::uint16_t preferred_port = 47631;

// Serves the live captions to a browser source (OBS, or any browser) on 127.0.0.1: the
// page at "/captions" and the stream of caption changes at "/events", both only with the
// server's random token in the query, so no other local user can read along. Every other
// request gets 403 without the token and 404 with it.
//
// The page takes its look from its own query: `size` (font size in pixels), `color` and
// `translationColor` (CSS colours), `background` (a CSS colour; transparent by default),
// `show` ("both", "source" or "translation") and `lines` (how many recent lines, 1-10).
//
// Threading: publish(), url() and port() may be called from any thread. The destructor
// stops serving and waits for the listening task; it must not run on a run time thread.
class OverlayServer {
public:
    // Listens on `port` of 127.0.0.1 (0: any free port), falling back to any free port
    // when `port` is taken.
    static Result<std::unique_ptr<OverlayServer>> start(Executor executor,
                                                        std::uint16_t port = preferred_port);
    ~OverlayServer();

    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    // "http://127.0.0.1:<port>/captions?token=<token>".
    std::string url() const;
    std::uint16_t port() const;

    // The captions every open page shows from now on, as overlay_captions() makes them.
    // Pages hear only of changes.
    void publish(const nlohmann::json& captions);

private:
    OverlayServer() = default;

    std::shared_ptr<OverlayState> m_state;
    std::uint16_t m_port = 0;
    TaskHandle<void> m_listening;
};

// What the overlay shows of a studio snapshot: {"lines": [{"id", "source", "target"}]},
// the speaker's own newest lines with text, oldest first, and the sentence still being
// recognised (the snapshot's `draft`) as a last line without translation. Peer lines stay
// in the console. Anything else in the snapshot, or a snapshot of another shape, adds
// nothing.
nlohmann::json overlay_captions(const nlohmann::json& snapshot);

} // namespace parlox::overlay
