#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlox {

// Name/value pairs of a form-urlencoded query, in order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// An absolute URL with an authority ("scheme://host..."), split into its parts.
//
// Parts are kept percent-encoded as written; characters that may not appear in a URL
// (non-ASCII bytes, space, quotes, angle brackets and the like) are percent-encoded while
// parsing, and control characters are refused, so to_string() and target() are always
// safe to put on the wire. Scheme and host are lower-cased.
struct Url {
    std::string scheme;
    std::string userinfo;
    std::string host; // IPv6 literals without their brackets
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;    // without the '?'
    std::optional<std::string> fragment; // without the '#'

    static Result<Url> parse(std::string_view text);

    // RFC 3986 section 5 reference resolution against this URL as base.
    Result<Url> resolve(std::string_view reference) const;

    // The explicit port, or the scheme's default (80 for http/ws, 443 for https/wss).
    std::uint16_t effective_port() const;
    // True for https and wss.
    bool is_secure() const;
    // True when the host is an IPv6 literal.
    bool is_ipv6() const;
    // True when the host is "localhost" or a loopback address literal (127.0.0.0/8, ::1, or
    // ::1's IPv4-mapped forms): what is sent there never leaves the machine.
    bool is_loopback() const;
    // "host" or "host:port" (IPv6 in brackets) as used in a Host header; the port is
    // shown only when it differs from the scheme's default.
    std::string host_header() const;
    // The origin-form request target: path (or "/") and "?query".
    std::string target() const;
    // Appends the pairs, form-urlencoded, after any query the URL already has.
    void append_query(const QueryPairs& pairs);

    std::string to_string() const;

    bool operator==(const Url&) const = default;
};

// application/x-www-form-urlencoded: space as '+', everything but ASCII alphanumerics and
// "*-._" percent-encoded.
std::string form_urlencode(const QueryPairs& pairs);
// The reverse: splits at '&', decodes '+' and percent escapes (a malformed escape stays
// as written). Empty pieces are skipped; a piece without '=' has an empty value.
QueryPairs form_urldecode(std::string_view query);
// Decodes percent escapes only; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

} // namespace parlox
