#pragma once

// What a peer sent, read from bytes instead of a connection through the same code the
// clients use on a socket, so that reading can be checked on its own.

#include "parlox/net/http.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/util/result.hpp"

#include <string_view>
#include <vector>

namespace parlox {

// A response as HttpClient reads it: interim answers skipped, the head and body limits of
// the client's defaults, the body kept as far as it arrived.
Result<HttpResponse> replay_http_response(std::string_view bytes);

// The events a WebSocketConnection hands out when a server sends `bytes` right after the
// upgrade and then hangs up, the final event included.
std::vector<WsEvent> replay_websocket_frames(std::string_view bytes);

} // namespace parlox
