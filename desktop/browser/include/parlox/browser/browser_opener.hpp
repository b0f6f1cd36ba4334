#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <memory>
#include <string>

namespace parlox::browser {

// Shows an address in the user's default browser. The address is handed to the system as
// one URL, never to a shell, so nothing in it can become a command.
//
// Threading: open() is awaited from a task on the shared run time, never from the GTK
// thread; an implementation that must run on another thread hops there and back.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;

    // Asks the system to open the address and returns without waiting for the browser.
    // Fails with a text describing why the browser could not be started.
    virtual Task<Status> open(std::string url) = 0;
};

// The user's default browser; defined by the backend under platform/<os>/.
std::unique_ptr<BrowserOpener> make_system_browser();

} // namespace parlox::browser
