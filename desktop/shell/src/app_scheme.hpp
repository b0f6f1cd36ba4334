#pragma once

#include <webkit2/webkit2.h>

namespace parlox::shell {

// Serves the embedded page on parlox://app/... from memory, with the page's
// Content-Security-Policy. Main thread.
void register_app_scheme(WebKitWebContext* context);

} // namespace parlox::shell
