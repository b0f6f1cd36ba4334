/*
 * Parses URLs into parts, resolves references against a base, writes URLs back out, and encodes
 * and decodes form-style query strings. Url::parse runs the text through sanitize, split and
 * parse_authority in that order, so the later steps see only printable ASCII. Url::resolve works
 * on the unparsed components, composes a full URL and parses it again, which puts its result under
 * the same checks as direct input. The host is kept in lower case and without IPv6 brackets; the
 * writing functions put the brackets back.
 */
#include "parlox/net/url.hpp"

#include "parlox/util/ascii.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <charconv>

namespace parlox {

namespace {

bool is_unreserved(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_sub_delim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

bool is_gen_delim(char c) {
    return c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']' || c == '@';
}

constexpr char hex_digits[] = "0123456789ABCDEF";

// Takes an unsigned byte so that the shift yields an index from 0 to 15 even for bytes above 0x7F:
// 0xE9 becomes "%E9".
void append_escaped(std::string& out, unsigned char byte) {
    out += '%';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

// Trims white space at both ends, refuses control characters and percent-encodes
// everything a URI may not contain, so the parts can go on the wire unchanged.
Result<std::string> sanitize(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);

    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return fail("URL contains a control character");
        // '%' passes through, so text that is already escaped is not escaped twice: "a%20b" stays
        // as it is, while "a b" becomes "a%20b". Non-ASCII bytes are escaped one by one.
        if (is_unreserved(c) || is_sub_delim(c) || is_gen_delim(c) || c == '%')
            out += c;
        else
            append_escaped(out, byte);
    }
    return out;
}

// The five components of a URI reference (RFC 3986 section 3); absent ones are empty
// optionals, which is not the same as present and empty.
struct Reference {
    // Held without its delimiters, as are authority, query and fragment; compose adds ":", "//",
    // "?" and "#" back.
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Reference split(std::string_view text) {
    Reference ref;
    if (!text.empty() && is_ascii_alpha(text.front())) {
        // Only a colon that comes before any '/', '?' or '#' can end a scheme, so "a/b:c" is all
        // path. "localhost:80/x" does read as scheme "localhost" with path "80/x", and Url::parse
        // then refuses it for having no host.
        auto end = text.find_first_of(":/?#");
        if (end != std::string_view::npos && text[end] == ':') {
            auto candidate = text.substr(0, end);
            bool valid = std::all_of(candidate.begin(), candidate.end(), [](char c) {
                return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
            });
            if (valid) {
                ref.scheme = std::string(candidate);
                text.remove_prefix(end + 1);
            }
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        // find_first_of returns npos when nothing matches; as the largest value it is cut down to
        // the text's size by min, so the component runs to the end. The later searches rely on the
        // same trick.
        auto end = std::min(text.find_first_of("/?#"), text.size());
        ref.authority = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    auto path_end = std::min(text.find_first_of("?#"), text.size());
    ref.path = std::string(text.substr(0, path_end));
    text.remove_prefix(path_end);
    if (text.starts_with('?')) {
        auto end = std::min(text.find('#'), text.size());
        // Skips the '?' itself: for "?x=1#f", end is 4 and the query is the three characters
        // "x=1". A lone "?" gives a present but empty query.
        ref.query = std::string(text.substr(1, end - 1));
        text.remove_prefix(end);
    }
    if (text.starts_with('#'))
        ref.fragment = std::string(text.substr(1));
    return ref;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    // Moves segments from input to output and drops one from output at each "..". For "/a/b/../c",
    // output reaches "/a/b" with "/../c" left; that cuts output to "/a", and the remaining "/c"
    // makes "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removes two of the three characters, because the second slash has to begin the next
            // segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            auto last = output.rfind('/');
            // With nothing left to drop, output just stays empty, so surplus ".." segments cannot
            // climb above the root: "/../x" becomes "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that a leading slash stays with its segment. Input is not
            // empty here, so at least one character is consumed and the loop ends.
            auto next = input.find('/', 1);
            auto segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

bool is_web_scheme(std::string_view scheme) {
    // Compares exactly, so the scheme must already be in lower case, as parse makes it.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

Result<std::string> parse_host(std::string_view text) {
    if (text.empty())
        return fail("URL has an empty host");
    if (text.front() == '[') {
        // The shortest bracketed form that can pass has one character inside, so "[]" is refused
        // before the address parser sees it.
        if (text.size() < 3 || text.back() != ']')
            return fail("URL has a malformed IPv6 host");
        auto literal = text.substr(1, text.size() - 2);
        boost::system::error_code ec;
        auto address = boost::asio::ip::make_address_v6(std::string(literal), ec);
        // An address with a non-zero zone is refused as well.
        if (ec || address.scope_id() != 0)
            return fail("URL has a malformed IPv6 host");
        return to_ascii_lower(literal);
    }
    for (char c : text) {
        // '%' is not allowed here. Since sanitize has escaped non-ASCII bytes by now, an
        // internationalised host name is refused unless it is given in its ASCII form. ':' is
        // refused too, which is what lets is_ipv6 recognise an address by its colon.
        if (!is_unreserved(c) && !is_sub_delim(c))
            return fail("URL has an invalid character in its host");
    }
    return to_ascii_lower(text);
}

Status parse_authority(std::string_view authority, Url& url) {
    // The last '@' separates the userinfo, so in "a@b@host" the userinfo is "a@b" and the host is
    // "host".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        url.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Bracketed hosts are handled first because their own colons would otherwise be taken for the
    // port separator.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("URL has a malformed IPv6 host");
        host = authority.substr(0, close + 1);
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return fail("URL has garbage after its IPv6 host");
            port = rest.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so "host:1:2" gives the port text "1:2", which the number
        // check below refuses.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    auto parsed_host = parse_host(host);
    if (!parsed_host)
        return fail(parsed_host.error());
    url.host = std::move(*parsed_host);
    // An empty port, as in "host:", is accepted and leaves url.port unset, the same as no colon at
    // all.
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing characters such as "80x", which from_chars alone would
        // accept as 80; the range check keeps the cast to 16 bits from wrapping 65536 to 0.
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return fail("URL has an invalid port");
        url.port = static_cast<std::uint16_t>(value);
    }
    return {};
}

std::string authority_of(const Url& url) {
    std::string out;
    if (!url.userinfo.empty())
        out += url.userinfo + "@";
    out += url.is_ipv6() ? "[" + url.host + "]" : url.host;
    if (url.port)
        out += ":" + std::to_string(*url.port);
    return out;
}

std::string compose(const Reference& ref) {
    std::string out;
    if (ref.scheme)
        out += *ref.scheme + ":";
    if (ref.authority)
        out += "//" + *ref.authority;
    out += ref.path;
    if (ref.query)
        out += "?" + *ref.query;
    if (ref.fragment)
        out += "#" + *ref.fragment;
    return out;
}

void form_encode_into(std::string& out, std::string_view text) {
    for (char c : text) {
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += c;
        else if (c == ' ')
            out += '+';
        else
            append_escaped(out, static_cast<unsigned char>(c));
    }
}

std::string form_decode(std::string_view text) {
    std::string plus_decoded(text);
    std::replace(plus_decoded.begin(), plus_decoded.end(), '+', ' ');
    return percent_decode(plus_decoded);
}

} // namespace

Result<Url> Url::parse(std::string_view text) {
    auto clean = sanitize(text);
    if (!clean)
        return fail(clean.error());
    auto ref = split(*clean);
    if (!ref.scheme)
        return fail("URL has no scheme");
    if (!ref.authority)
        return fail("URL has no host");

    Url url;
    url.scheme = to_ascii_lower(*ref.scheme);
    if (auto status = parse_authority(*ref.authority, url); !status)
        return fail(status.error());
    url.path = std::move(ref.path);
    if (url.path.empty() && is_web_scheme(url.scheme))
        url.path = "/";
    url.query = std::move(ref.query);
    url.fragment = std::move(ref.fragment);
    return url;
}

Result<Url> Url::resolve(std::string_view reference) const {
    auto clean = sanitize(reference);
    if (!clean)
        return fail(clean.error());
    auto ref = split(*clean);

    Reference target;
    if (ref.scheme) {
        target = ref;
        // A reference with its own scheme takes nothing from this URL. If it has no authority, the
        // parse at the end fails.
        target.path = remove_dot_segments(ref.path);
    } else {
        target.scheme = scheme;
        if (ref.authority) {
            target.authority = ref.authority;
            target.path = remove_dot_segments(ref.path);
            target.query = ref.query;
        } else {
            target.authority = authority_of(*this);
            if (ref.path.empty()) {
                target.path = path;
                // An empty path means the same document: "" keeps the base query, while "?" counts
                // as present and replaces it with an empty one.
                target.query = ref.query ? ref.query : query;
            } else {
                if (ref.path.starts_with('/')) {
                    target.path = remove_dot_segments(ref.path);
                } else {
                    // Merge (RFC 3986 section 5.2.3).
                    std::string merged;
                    if (path.empty()) {
                        merged = "/" + ref.path;
                    } else {
                        auto slash = path.rfind('/');
                        // Keeps the base path up to and including its last slash. With base
                        // "/a/b", "c" gives "/a/c", and "../d" gives "/a/../d", which is reduced
                        // to "/d".
                        merged = (slash == std::string::npos ? std::string()
                                                             : path.substr(0, slash + 1)) +
                                 ref.path;
                    }
                    target.path = remove_dot_segments(merged);
                }
                target.query = ref.query;
            }
        }
    }
    // The fragment comes from the reference alone; the base's fragment is not inherited, even for
    // an empty reference.
    target.fragment = ref.fragment;
    return parse(compose(target));
}

std::uint16_t Url::effective_port() const {
    if (port)
        return *port;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "http" || scheme == "ws")
        return 80;
    // Means that no default is known for the scheme.
    return 0;
}

bool Url::is_secure() const {
    return scheme == "https" || scheme == "wss";
}

bool Url::is_ipv6() const {
    return host.find(':') != std::string::npos;
}

bool Url::is_loopback() const {
    namespace ip = boost::asio::ip;
    if (host == "localhost")
        return true;
    boost::system::error_code ec;
    // For a host name the IPv4 parser reports an error and the answer is false. Names are not
    // looked up, so "localhost" is the only one that counts.
    if (!is_ipv6()) {
        auto address = ip::make_address_v4(host, ec);
        return !ec && address.is_loopback();
    }
    auto address = ip::make_address_v6(host, ec);
    if (ec)
        return false;
    if (address.is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address).is_loopback();
    return address.is_loopback();
}

std::string Url::host_header() const {
    std::string out = is_ipv6() ? "[" + host + "]" : host;
    // A copy without its port makes effective_port return the scheme's default. For https, an
    // explicit 443 is therefore left out and 8443 is written.
    Url defaults = *this;
    defaults.port.reset();
    if (port && *port != defaults.effective_port())
        out += ":" + std::to_string(*port);
    return out;
}

// The fragment is left out because it is not part of an HTTP request target.
std::string Url::target() const {
    std::string out = path.empty() ? std::string("/") : path;
    if (query)
        out += "?" + *query;
    return out;
}

void Url::append_query(const QueryPairs& pairs) {
    if (pairs.empty())
        return;
    auto encoded = form_urlencode(pairs);
    // An existing query is extended, so "a=1" plus the pair b, 2 gives "a=1&b=2". An absent or
    // empty one is replaced, which avoids a leading '&'.
    if (query && !query->empty())
        *query += "&" + encoded;
    else
        query = std::move(encoded);
}

std::string Url::to_string() const {
    Reference ref;
    ref.scheme = scheme;
    ref.authority = authority_of(*this);
    ref.path = path;
    ref.query = query;
    ref.fragment = fragment;
    return compose(ref);
}

std::string form_urlencode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even a pair of empty strings writes '=', so an empty out reliably marks the first pair.
        if (!out.empty())
            out += '&';
        form_encode_into(out, name);
        out += '=';
        form_encode_into(out, value);
    }
    return out;
}

QueryPairs form_urldecode(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        auto end = std::min(query.find('&'), query.size());
        auto piece = query.substr(0, end);
        // The last piece has no '&' after it, so end equals the size and end + 1 would step past
        // the end without the min.
        query.remove_prefix(std::min(end + 1, query.size()));
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        if (equals == std::string_view::npos)
            pairs.emplace_back(form_decode(piece), std::string());
        else
            pairs.emplace_back(form_decode(piece.substr(0, equals)),
                               form_decode(piece.substr(equals + 1)));
    }
    return pairs;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape counts only with two hex digits after it: "%41" becomes "A", while "%4" and
        // "%zz" are copied unchanged. Decoded bytes are not scanned again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace parlox
