#include "parlox/overlay/request.hpp"

#include "parlox/net/text.hpp"
#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"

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
    if (text.size() != 8 || !text.starts_with("HTTP/") || !is_ascii_digit(text[5]) ||
        text[6] != '.' || !is_ascii_digit(text[7]))
        return std::nullopt;
    return std::pair{text[5] - '0', text[7] - '0'};
}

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

std::expected<Request, Refusal> parse_request(std::string_view head, std::uint16_t port) {
    const auto malformed = std::unexpected(Refusal::Malformed);
    auto request_line = next_line(head);
    if (!request_line)
        return malformed;
    auto first_space = request_line->find(' ');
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

    std::optional<std::string_view> host;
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
        if (equals_ascii_ci(name, "host")) {
            if (host)
                return malformed;
            host = trim_optional_space(value);
        }
    }
    if (!head.empty() || !host)
        return malformed;
    const auto port_text = ":" + std::to_string(port);
    const std::array<std::string, 2> ours{"127.0.0.1" + port_text, "localhost" + port_text};
    if (std::ranges::none_of(ours, [&](const auto& name) { return equals_ascii_ci(*host, name); }))
        return std::unexpected(Refusal::ForeignHost);

    Request request;
    request.method = std::string(method);
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != target.npos) {
        auto pairs = form_urldecode(target.substr(question + 1));
        auto token = std::ranges::find(pairs, "token", [](const auto& pair) { return pair.first; });
        if (token != pairs.end())
            request.token = std::move(token->second);
    }
    return request;
}

} // namespace parlox::overlay
