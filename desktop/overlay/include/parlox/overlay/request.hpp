#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace parlox::overlay {

// A request the overlay answers: one of HTTP/1.0 or 1.1, addressed to this server.
struct Request {
    std::string method;
    std::string path;  // the target without its query, as sent
    std::string token; // the query's first `token`, decoded; empty when there is none
};

// Why a head is refused; each has the status it is answered with.
enum class Refusal {
    Malformed,          // 400: not a request head, or its Host is missing or given twice
    ForeignHost,        // 421: a Host other than this server's loopback address
    UnsupportedVersion, // 505: HTTP of another version
};

// "400 Bad Request", "421 Misdirected Request" or "505 HTTP Version Not Supported".
std::string_view status_of(Refusal refusal);

// Reads a request head, the request line and the header lines each ended by CRLF and the
// empty line after them. Its Host must be "127.0.0.1:<port>" or "localhost:<port>", so a
// page of another site whose name was made to point at this machine (DNS rebinding) is
// refused.
std::expected<Request, Refusal> parse_request(std::string_view head, std::uint16_t port);

} // namespace parlox::overlay
