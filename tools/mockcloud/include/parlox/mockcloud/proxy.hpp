#pragma once

#include "parlox/mockcloud/server.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parlox::mockcloud {

// An HTTP proxy on 127.0.0.1 that only opens tunnels (CONNECT), as used for https
// through a proxy. Records each CONNECT request; anything else is answered with 405.
class TunnelProxy {
public:
    TunnelProxy();
    ~TunnelProxy();

    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;
    // Method, target ("host:port") and headers of each request.
    std::vector<Request> requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace parlox::mockcloud
