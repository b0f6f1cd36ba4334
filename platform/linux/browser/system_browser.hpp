#pragma once

#include "parlox/browser/browser_opener.hpp"

namespace parlox {

// The user's default browser, through GIO's default handler for the address's scheme
// (the desktop's choice, as xdg-open would make it, but without a shell in between).
class SystemBrowser final : public browser::BrowserOpener {
public:
    Task<Status> open(std::string url) override;
};

} // namespace parlox
