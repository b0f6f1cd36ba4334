#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/runtime/time.hpp"

#include <chrono>
#include <string>

namespace parlox::mt {

// How a translation provider reaches its service; the default endpoint is the vendor's.
struct ClientOptions {
    Endpoint endpoint;
    // The model to ask for, for an engine that serves whichever one the user names; the
    // engines with a model of their own ignore it.
    std::string model;
    // The longest one request may take, connecting included, as long as the streaming
    // clients wait to connect; past it the translation fails with "翻译超时".
    Duration request_timeout = std::chrono::seconds(15);
};

} // namespace parlox::mt
