#pragma once

#include <string>
#include <string_view>

namespace parlox {

// Where a cloud client connects. Every client's options carry one; the defaults reach the
// vendor's own service through the system's certificate store.
struct Endpoint {
    // Scheme, host, optional port and path prefix, without a trailing "/" (a self-hosted
    // service, a local simulator); the client appends its request path. Empty: the
    // vendor's own address.
    std::string base_url;
    // A PEM file of CA certificates trusted in addition to the system's.
    std::string ca_file;

    // The base address, or `vendor_base` when none is set, followed by `path`.
    std::string url(std::string_view vendor_base, std::string_view path) const {
        std::string url = base_url.empty() ? std::string(vendor_base) : base_url;
        url += path;
        return url;
    }
};

} // namespace parlox
