#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/runtime/time.hpp"

#include <chrono>

namespace parlox::mt {

// How a translation provider reaches its service; the default endpoint is the vendor's.
struct ClientOptions {
    Endpoint endpoint;
    // The longest one request may take, connecting included, as long as the streaming
    // clients wait to connect; past it the translation fails with "翻译超时".
    Duration request_timeout = std::chrono::seconds(15);
};

} // namespace parlox::mt
