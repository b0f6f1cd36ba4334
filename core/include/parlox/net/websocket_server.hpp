#pragma once

#include "parlox/net/websocket.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace parlox {

// The server's side of a WebSocket, for a server that reads request heads itself:
// `head` is the upgrade request as read from `socket`, up to and including its blank
// line. A request that is no valid upgrade is answered with a refusal (400, or 426 for
// another protocol version) and fails; so does a handshake that does not finish in time.
// The connection runs on a strand of the socket's executor; its messages are limited by
// `options.max_message_bytes` (a larger one fails the connection with close code 1009).
Task<Result<WebSocketConnection>> accept_websocket(boost::asio::ip::tcp::socket socket,
                                                   std::string head, WebSocketOptions options = {});

} // namespace parlox
