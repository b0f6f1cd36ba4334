#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlox::overlay {

// A request the overlay answers: one of HTTP/1.0 or 1.1, addressed to this server.
struct Request {
    std::string method;
    std::string path;  // the target without its query, as sent
    std::string token; // the query's first `token`, decoded; empty when there is none
    // The query's pairs, decoded, in order.
    std::vector<std::pair<std::string, std::string>> query;
    std::string host;   // as sent: one of this server's loopback names with the port
    std::string origin; // the Origin header as sent; empty when there is none
};

// Why a head is refused; each has the status it is answered with.
enum class Refusal {
    Malformed,          // 400: not a request head, its Host missing, Host or Origin twice
    ForeignHost,        // 421: a Host other than this server's loopback address
    UnsupportedVersion, // 505: HTTP of another version
};

// "400 Bad Request", "421 Misdirected Request" or "505 HTTP Version Not Supported".
std::string_view status_of(Refusal refusal);

// Reads a request head, the request line and the header lines each ended by CRLF and the
// empty line after them. Its Host must be "127.0.0.1:<port>" or "localhost:<port>", so a
// page of another site whose name was made to point at this machine (DNS rebinding) is
// refused. Host or Origin given twice is malformed.
std::expected<Request, Refusal> parse_request(std::string_view head, std::uint16_t port);

// Compares without an early exit, so the time taken tells nothing about the token.
bool same_token(std::string_view given, std::string_view token);

// A whole response for a connection that closes after it: the status ("404 Not Found"),
// the content type, the body, and further header lines, each ended by CRLF. It is never
// cached and never sniffed for another type.
std::string http_response(std::string_view status, std::string_view type, std::string_view body,
                          std::string_view extra_headers = {});

// A short plain-text response whose body is the status's reason in lower case.
std::string plain_response(std::string_view status);

} // namespace parlox::overlay
