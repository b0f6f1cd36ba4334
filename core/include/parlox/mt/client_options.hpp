#pragma once

#include "parlox/net/endpoint.hpp"

namespace parlox::mt {

// How a translation provider reaches its service; the default endpoint is the vendor's.
struct ClientOptions {
    Endpoint endpoint;
};

} // namespace parlox::mt
