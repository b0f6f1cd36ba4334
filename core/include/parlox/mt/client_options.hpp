#pragma once

#include <string>

namespace parlox {

// How a translation provider reaches its service.
struct MtClientOptions {
    // Scheme, host, optional port and path prefix, without a trailing "/"; the provider
    // appends its request path. Empty: the vendor's official host.
    std::string base_url;
    // A PEM file of CA certificates trusted beside the system's (local simulators over TLS).
    std::string extra_ca_file;
};

} // namespace parlox
