// The plain parts of the HTTP client: headers, bodies, responses and proxy selection.
#include "parlox/net/http.hpp"

#include "parlox/net/text.hpp"
#include "parlox/util/ascii.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <random>

namespace parlox {

namespace {

// Names in a Content-Disposition are quoted strings; escape what would end them the way
// browsers do.
std::string escape_disposition(std::string_view text) {
    // A quote would end the quoted name and a line break would start a new header line. For
    // example, a"b becomes a%22b. A percent sign is left as it is.
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

bool is_token(std::string_view text) {
    // Header names follow the same token grammar as the two halves of a media type. The empty case
    // is tested separately so that "text/" or "/plain" cannot pass.
    return !text.empty() && is_valid_header_name(text);
}

bool is_media_type(std::string_view text) {
    auto semicolon = text.find(';');
    // Without a semicolon find returns npos and substr takes the whole text. For "text/plain;
    // charset=utf-8" the part checked for tokens is "text/plain".
    auto essence = trim_optional_space(text.substr(0, semicolon));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos)
        return false;
    // The full text, parameters included, must also be a valid header value, because encode writes
    // it out unescaped.
    return is_token(essence.substr(0, slash)) && is_token(essence.substr(slash + 1)) &&
           is_valid_header_value(text);
}

// An empty result means the code is not listed, which makes status_line fall back to the phrase
// the server sent.
std::string_view standard_reason(unsigned status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return {};
    }
}

std::string environment(const char* lower_name, const char* upper_name) {
    for (const char* name : {lower_name, upper_name}) {
        // A variable that is set but empty counts as unset, so an empty lower-case name still lets
        // the upper-case one apply.
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    return {};
}

// "a.b.c.d/n" against an IPv4 host.
bool matches_cidr(std::string_view entry, std::string_view host) {
    // The caller passes only entries that contain a slash, so the split below always finds one.
    auto slash = entry.find('/');
    boost::system::error_code ec;
    auto network = boost::asio::ip::make_address_v4(std::string(entry.substr(0, slash)), ec);
    if (ec)
        return false;
    // A host name or an IPv6 address fails to parse here and simply does not match; no name is
    // resolved.
    auto address = boost::asio::ip::make_address_v4(std::string(host), ec);
    if (ec)
        return false;
    unsigned bits = 0;
    auto prefix = entry.substr(slash + 1);
    auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    // The prefix must be a number from 0 to 32 with nothing after it; "8x" or an empty prefix
    // makes the entry match nothing.
    if (error != std::errc() || end != prefix.data() + prefix.size() || bits > 32)
        return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (network.to_uint() & mask) == (address.to_uint() & mask);
}

// Decides whether one no_proxy entry covers the URL. The entry is split into host and optional
// port; the port is compared first, then the host as an address range or as a domain name.
bool bypasses(std::string_view raw_entry, const Url& url) {
    auto entry = to_ascii_lower(trim_optional_space(raw_entry));
    if (entry.empty())
        return false;
    if (entry == "*")
        return true;

    std::string host = entry;
    std::optional<unsigned> port;
    // Sets the port only when the whole text is a number that fits. Otherwise the port stays empty
    // and the entry is not limited to one.
    auto take_port = [&](std::string_view text) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size())
            port = value;
    };
    // Brackets separate an IPv6 address from its port: "[::1]:8080" gives host "::1" and port
    // 8080. Without brackets, exactly one colon marks a port; "::1" has two and is kept whole as
    // the host.
    if (entry.starts_with('[')) {
        auto close = entry.find(']');
        host = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':')
            take_port(std::string_view(entry).substr(close + 2));
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        auto colon = entry.find(':');
        host = entry.substr(0, colon);
        take_port(std::string_view(entry).substr(colon + 1));
    }
    // The URL's effective port is used, so an entry with a port can also match a URL that does not
    // spell one out.
    if (port && *port != url.effective_port())
        return false;
    // This test follows the port split, so a range may carry a port as well.
    if (host.find('/') != std::string::npos)
        return matches_cidr(host, url.host);
    // With the dot removed, ".example.com" and "example.com" mean the same: the domain itself and
    // everything below it.
    if (host.starts_with('.'))
        host.erase(0, 1);
    // The added dot keeps the match on a label boundary: "api.example.com" matches "example.com",
    // but "notexample.com" does not.
    return url.host == host || (url.host.size() > host.size() && url.host.ends_with("." + host));
}

} // namespace

// Fields of the same name are kept side by side; use set to replace them.
void HttpHeaders::add(std::string name, std::string value) {
    m_fields.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
    // Every field of that name goes, whatever its case, and the new one is placed at the end. The
    // name is needed for this search, so it is moved only afterwards.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(m_fields,
                  [&](const HttpHeader& field) { return equals_ascii_ci(field.name, name); });
}

// With several fields of the same name the first one is returned. The view points into the stored
// field and does not survive a change to the headers.
std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& field : m_fields) {
        if (equals_ascii_ci(field.name, name))
            return field.value;
    }
    return std::nullopt;
}

// Collects the header values to mask in messages. Besides the two authorization headers, a field
// counts when its name contains "key", "token" or "secret", so "X-Api-Key" is covered. From
// "Bearer abc" both the full value and "abc" are taken.
Secrets HttpHeaders::credentials() const {
    Secrets secrets;
    for (const auto& field : m_fields) {
        auto name = to_ascii_lower(field.name);
        if (name == "authorization" || name == "proxy-authorization") {
            secrets.add(field.value);
            // "<scheme> <credentials>": servers may echo the credentials alone.
            if (auto space = field.value.find(' '); space != std::string::npos)
                secrets.add(std::string_view(field.value).substr(space + 1));
        } else if (name.contains("key") || name.contains("token") || name.contains("secret")) {
            secrets.add(field.value);
        }
    }
    return secrets;
}

MultipartForm::MultipartForm() {
    // The boundary only has to be absent from the parts; 128 random bits see to that.
    std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    m_boundary = "----parlox-";
    // Each round keeps 4 random bits as one hex digit, 32 digits in all.
    for (int i = 0; i < 32; ++i)
        m_boundary += digits[random() & 0x0F];
}

void MultipartForm::add_text(std::string name, std::string value) {
    m_parts.push_back({std::move(name), std::nullopt, std::nullopt, std::move(value)});
}

// Refuses a content type that is not "type/subtype", with optional parameters, and leaves the form
// unchanged in that case. The name and filename need no check here because encode escapes them.
Status MultipartForm::add_file(std::string name, std::string filename, std::string content_type,
                               std::vector<std::uint8_t> data) {
    if (!is_media_type(content_type))
        return fail("invalid content type \"" + content_type + "\"");
    m_parts.push_back({std::move(name), std::move(filename), std::move(content_type),
                       std::string(data.begin(), data.end())});
    return {};
}

std::string MultipartForm::content_type() const {
    // The boundary is made once per form, so this header and the body from encode agree as long as
    // both come from the same object.
    return "multipart/form-data; boundary=" + m_boundary;
}

// Writes each part as a boundary line, its headers, a blank line and the data. A part without a
// filename or content type, as add_text makes it, has only the disposition header. The data is
// copied byte for byte, so binary content passes unchanged.
std::string MultipartForm::encode() const {
    std::string out;
    for (const auto& part : m_parts) {
        out += "--" + m_boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + escape_disposition(part.name) + "\"";
        if (part.filename)
            out += "; filename=\"" + escape_disposition(*part.filename) + "\"";
        out += "\r\n";
        if (part.content_type)
            out += "Content-Type: " + *part.content_type + "\r\n";
        out += "\r\n";
        out += part.data;
        out += "\r\n";
    }
    // The two extra dashes after the boundary mark the end of the form; a form without parts
    // consists of this line alone.
    out += "--" + m_boundary + "--\r\n";
    return out;
}

HttpRequest HttpRequest::get(std::string url) {
    // Only the URL is set; the method and everything else keep the defaults of HttpRequest.
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(json);
    return request;
}

HttpRequest HttpRequest::post_form(std::string url, const MultipartForm& form) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    // The content type has to carry the form's own boundary, or the server could not split the
    // body.
    request.headers.set("Content-Type", form.content_type());
    request.body = form.encode();
    return request;
}

std::string HttpResponse::status_line() const {
    // The standard phrase takes precedence, so 404 gives "404 Not Found" whatever the server
    // wrote. For an unlisted code the server's phrase is used after service_text; if that is empty
    // too, the number stands alone.
    std::string phrase(standard_reason(status));
    if (phrase.empty())
        phrase = service_text(reason);
    std::string line = std::to_string(status);
    if (!phrase.empty())
        line += " " + phrase;
    return line;
}

Result<std::string> HttpResponse::text() const {
    // A body that could not be obtained properly is reported before any decoding is tried.
    if (body_error)
        return fail(*body_error);
    // The Content-Type header is passed to the decoder, or an empty string when the response has
    // none.
    return decode_text(body, headers.get("Content-Type").value_or(""));
}

ProxySettings ProxySettings::from_environment() {
    ProxySettings settings;
    std::string all = environment("all_proxy", "ALL_PROXY");
    settings.http_proxy = environment("http_proxy", "HTTP_PROXY");
    settings.https_proxy = environment("https_proxy", "HTTPS_PROXY");
    // The general proxy only fills a gap; a proxy set for the scheme itself takes precedence.
    if (settings.http_proxy.empty())
        settings.http_proxy = all;
    if (settings.https_proxy.empty())
        settings.https_proxy = all;
    std::string no_proxy = environment("no_proxy", "NO_PROXY");
    std::string_view list = no_proxy;
    // Entries are separated by commas, spaces or both. In "a.com, b.com" the first round takes
    // "a.com" and removes the comma, the second finds the space at position 0 and adds nothing,
    // the third takes "b.com". The min calls keep the last entry, which has no separator after it,
    // within the text.
    while (!list.empty()) {
        auto end = std::min(list.find_first_of(", "), list.size());
        if (end > 0)
            settings.no_proxy.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    // Loopback hosts are added whatever the environment says, so requests to the local machine do
    // not go through a proxy.
    for (const char* loopback : {"localhost", "127.0.0.0/8", "::1"})
        settings.no_proxy.emplace_back(loopback);
    return settings;
}

std::optional<std::string> ProxySettings::proxy_for(const Url& url) const {
    const std::string* proxy = nullptr;
    if (url.scheme == "http")
        proxy = &http_proxy;
    else if (url.scheme == "https")
        proxy = &https_proxy;
    // A scheme other than http or https has no proxy, and an empty setting means a direct
    // connection.
    if (!proxy || proxy->empty())
        return std::nullopt;
    // One matching entry is enough to connect directly, so the order of the list does not matter.
    for (const auto& entry : no_proxy) {
        if (bypasses(entry, url))
            return std::nullopt;
    }
    return *proxy;
}

} // namespace parlox
