/*
 * Reads the head of an HTTP/1.x request into a Request, or a Refusal that says why not, and builds
 * the text of responses. Parsing cuts lines off the front of the head: the request line first,
 * then headers up to the empty line, and only then is the Host compared with this machine's own
 * names. Until that has passed, everything is a view into the caller's text; the Request gets
 * copies. A refusal becomes a status text, which the response builders put on the first line of
 * their answer.
 */
#include "parlox/overlay/request.hpp"

#include "parlox/net/text.hpp"
#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace parlox::overlay {

namespace {

constexpr std::string_view line_end = "\r\n";

bool visible(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f;
}

// "HTTP/1.1" → 1, 1; nothing for what is no HTTP version at all.
std::optional<std::pair<int, int>> version_of(std::string_view text) {
    // The length test comes first, so the fixed positions 5 to 7 exist when they are read.
    // "HTTP/1.10" has nine characters and gives nothing; "HTTP/2.0" gives 2, 0, which
    // parse_request refuses as unsupported, not malformed.
    if (text.size() != 8 || !text.starts_with("HTTP/") || !is_ascii_digit(text[5]) ||
        text[6] != '.' || !is_ascii_digit(text[7]))
        return std::nullopt;
    return std::pair{text[5] - '0', text[7] - '0'};
}

// Cuts the first line off `rest`: "a\r\nb" answers "a" and leaves "b". An empty line answers an
// empty view, which ends the headers; nothing means there was no line end, and `rest` is then
// unchanged.
std::optional<std::string_view> next_line(std::string_view& rest) {
    auto end = rest.find(line_end);
    if (end == rest.npos)
        return std::nullopt;
    auto line = rest.substr(0, end);
    rest.remove_prefix(end + line_end.size());
    return line;
}

} // namespace

std::string_view status_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::ForeignHost:
        return "421 Misdirected Request";
    case Refusal::UnsupportedVersion:
        return "505 HTTP Version Not Supported";
    case Refusal::Malformed:
        break;
    }
    return "400 Bad Request";
}

// `head` must run up to and including the empty line and hold nothing after it.
std::expected<Request, Refusal> parse_request(std::string_view head, std::uint16_t port) {
    const auto malformed = std::unexpected(Refusal::Malformed);
    auto request_line = next_line(head);
    if (!request_line)
        return malformed;
    auto first_space = request_line->find(' ');
    // Searching from both ends leaves extra spaces inside the target, where visible() refuses
    // them: "GET /a b HTTP/1.1" gives the target "/a b". Equal positions mean there was a single
    // space, so a part is missing.
    auto second_space = request_line->rfind(' ');
    if (first_space == request_line->npos || first_space == second_space)
        return malformed;
    auto method = request_line->substr(0, first_space);
    auto target = request_line->substr(first_space + 1, second_space - first_space - 1);
    auto version = version_of(request_line->substr(second_space + 1));
    if (!is_valid_header_name(method) || !target.starts_with('/') ||
        !std::ranges::all_of(target, visible) || !version)
        return malformed;
    if (*version != std::pair{1, 0} && *version != std::pair{1, 1})
        return std::unexpected(Refusal::UnsupportedVersion);

    // Absent and empty stay apart here: no Host is malformed, while an empty one matches none of
    // our names and is a foreign host.
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    for (;;) {
        auto line = next_line(head);
        if (!line)
            return malformed;
        if (line->empty())
            break;
        auto colon = line->find(':');
        if (colon == line->npos)
            return malformed;
        // A name followed by white space, or a line folded onto the one before, is refused:
        // servers and proxies read those differently.
        auto name = line->substr(0, colon);
        auto value = line->substr(colon + 1);
        if (!is_valid_header_name(name) || !is_valid_header_value(value))
            return malformed;
        // Given twice, either one could be the one believed.
        auto take = [&](std::optional<std::string_view>& seen) {
            if (seen)
                return false;
            seen = trim_optional_space(value);
            return true;
        };
        // Other headers are checked for form like these two, then dropped.
        if (equals_ascii_ci(name, "host") && !take(host))
            return malformed;
        if (equals_ascii_ci(name, "origin") && !take(origin))
            return malformed;
    }
    if (!head.empty() || !host)
        return malformed;
    const auto port_text = ":" + std::to_string(port);
    const std::array<std::string, 2> ours{"127.0.0.1" + port_text, "localhost" + port_text};
    if (std::ranges::none_of(ours, [&](const auto& name) { return equals_ascii_ci(*host, name); }))
        return std::unexpected(Refusal::ForeignHost);

    Request request;
    request.method = std::string(method);
    request.host = std::string(*host);
    // From here on a missing Origin and an empty one look the same.
    request.origin = std::string(origin.value_or(""));
    // Without a question mark `question` is npos, and substr then takes the whole target. The path
    // is kept as it was sent; only the query is decoded.
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != target.npos) {
        request.query = form_urldecode(target.substr(question + 1));
        // Given several times, the first "token" counts.
        auto token =
            std::ranges::find(request.query, "token", [](const auto& pair) { return pair.first; });
        if (token != request.query.end())
            request.token = token->second;
    }
    return request;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes were right. The lengths must match before the loop, which
// indexes both views by one size.
bool same_token(std::string_view given, std::string_view token) {
    if (given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// `extra_headers` is put between other header lines as it stands, so each line in it must end with
// "\r\n"; empty adds nothing. Content-Length counts the body's bytes, not its characters.
std::string http_response(std::string_view status, std::string_view type, std::string_view body,
                          std::string_view extra_headers) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}"
                       "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
                       "Connection: close\r\n\r\n{}",
                       status, type, body.size(), extra_headers, body);
}

// In a status without a space, find gives npos, and npos + 1 wraps to 0, so the whole text becomes
// the body.
std::string plain_response(std::string_view status) {
    // The reason phrase says it all: "404 Not Found" → "not found".
    return http_response(status, "text/plain; charset=utf-8",
                         to_ascii_lower(status.substr(status.find(' ') + 1)));
}

} // namespace parlox::overlay
