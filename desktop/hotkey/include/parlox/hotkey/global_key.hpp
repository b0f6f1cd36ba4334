#pragma once

#include "parlox/util/result.hpp"

#include <functional>
#include <memory>

namespace parlox::hotkey {

// The system-wide push-to-talk key, F4, which works while another program has the focus.
//
// Threading: register_key() and unregister_key() may be called from any thread, one call at
// a time. The handler runs on the backend's own thread; it must return quickly and never
// wait on the run time.
class GlobalKey {
public:
    // true on key-down, false on key-up.
    using Handler = std::function<void(bool pressed)>;

    virtual ~GlobalKey() = default;

    // Takes the key for this program, replacing any earlier handler. Only changes of state
    // reach the handler: a held key's auto-repeat gives no further presses and no releases.
    // Fails when the key cannot be had: no display, a Wayland session, or another program
    // holds it.
    virtual Status register_key(Handler handler) = 0;

    // Gives the key back; no handler call starts after this returns.
    virtual Status unregister_key() = 0;
};

// The platform's global key; defined by the backend under platform/<os>/.
std::unique_ptr<GlobalKey> make_global_key();

} // namespace parlox::hotkey
