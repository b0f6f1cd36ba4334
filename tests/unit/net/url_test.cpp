/*
 * Checks URL handling from text to parts and back. Parsing yields either a URL or an error, and
 * the parts then feed the request target, the Host header, the loopback check and the resolving of
 * relative references. Resolving gives a new result, while appending a query changes the URL in
 * place. The form encoding tests cover the pair lists that go into such queries and come back out
 * of callback addresses.
 */
#include "parlox/net/url.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

// Scheme and host are put in lower case; user info, path, query and fragment keep their case and
// their escapes. The target leaves out the fragment, which is not sent to a server.
TEST(UrlParse, SplitsTheParts) {
    auto url = Url::parse("HTTPS://User:Pw@Example.COM:8443/a/b%20c?x=1&y=2#frag");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->userinfo, "User:Pw");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b%20c");
    EXPECT_EQ(url->query, "x=1&y=2");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->target(), "/a/b%20c?x=1&y=2");
    EXPECT_EQ(url->to_string(), "https://User:Pw@example.com:8443/a/b%20c?x=1&y=2#frag");
}

TEST(UrlParse, DefaultsAndHostHeader) {
    struct Case {
        const char* text;
        std::uint16_t port;
        const char* host_header;
        const char* target;
        bool secure;
    };
    // The Host header names a port only when it differs from the scheme's default: 443 vanishes
    // for wss, 8080 stays for ws. An empty path becomes `/`, and a bare `?` is kept, so an empty
    // query differs from no query.
    const Case cases[] = {
        {"http://a.example", 80, "a.example", "/", false},
        {"https://a.example/", 443, "a.example", "/", true},
        {"wss://a.example:443/ws?k=v", 443, "a.example", "/ws?k=v", true},
        {"ws://a.example:8080", 8080, "a.example:8080", "/", false},
        {"http://[::1]:9000/x", 9000, "[::1]:9000", "/x", false},
        {"https://[2001:DB8::1]/", 443, "[2001:db8::1]", "/", true},
        {"http://127.0.0.1:80/?", 80, "127.0.0.1", "/?", false},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        // The result must hold a URL before it is dereferenced. ASSERT leaves the whole test, so
        // cases after a failed parse do not run.
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->effective_port(), c.port) << c.text;
        EXPECT_EQ(url->host_header(), c.host_header) << c.text;
        EXPECT_EQ(url->target(), c.target) << c.text;
        EXPECT_EQ(url->is_secure(), c.secure) << c.text;
    }
}

// The host is stored bare, so whatever writes it before a port has to put the brackets back;
// otherwise the colons of the address and the port would run together.
TEST(UrlParse, IPv6HostKeepsNoBrackets) {
    auto url = Url::parse("http://[::1]:8080/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "::1");
    EXPECT_TRUE(url->is_ipv6());
    EXPECT_EQ(url->to_string(), "http://[::1]:8080/");
}

// Only what cannot leave the machine counts: a name merely starting like a loopback
// address is somewhere else.
TEST(UrlParse, LoopbackHostsAreThisMachineOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:11434/v1", true},
        {"http://LOCALHOST/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.8.9.10/", true},
        {"http://[::1]:8080/", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://0.0.0.0/", false},
        {"http://192.168.1.20:11434/v1", false},
        {"http://[::ffff:192.168.1.20]/", false},
        {"http://[fe80::1]/", false},
        {"http://128.0.0.1/", false},
    };
    for (const auto& [text, loopback] : cases) {
        auto url = Url::parse(text);
        ASSERT_TRUE(url) << text << ": " << url.error();
        EXPECT_EQ(url->is_loopback(), loopback) << text;
    }
}

TEST(UrlParse, RefusesMalformedAddresses) {
    // A scheme and a non-empty host are required, and a port must be all digits and at most 65535.
    // IPv6 zone identifiers are refused. Control characters are refused even in the path, and
    // non-ASCII bytes are refused in the host, though the path accepts and encodes them.
    const char* cases[] = {
        "",
        "example.com/path",
        "/relative",
        "mailto:someone@example.com",
        "http://",
        "http://:80/",
        "http://host:99999/",
        "http://host:12ab/",
        "http://[::1/",
        "http://[not-an-address]/",
        "http://[fe80::1%25eth0]/",
        "http://ho st/",
        "http://host/a\001b", // an octal escape stops after three digits
        "http://host/a\nb",
        "http://h\xC3\xA9st/",
    };
    for (const char* text : cases)
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(UrlParse, EncodesWhatMayNotAppearAndTrimsSpace) {
    // Outer spaces are dropped while inner ones become `%20`. Encoding goes byte by byte, so the
    // two bytes C3 BC give `%C3%BC`.
    auto url = Url::parse("  https://a.example/\xC3\xBC b?q=\xE4\xBD\xA0 \"x\"  ");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->path, "/%C3%BC%20b");
    EXPECT_EQ(url->query, "q=%E4%BD%A0%20%22x%22");
}

TEST(UrlParse, KeepsTheQueryAsWritten) {
    // A key put into a query unescaped stays byte for byte.
    auto url =
        Url::parse("wss://api.example/tts/websocket?api_key=sk_ABC+/=&cartesia_version=2025-04-16");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->query, "api_key=sk_ABC+/=&cartesia_version=2025-04-16");
}

// RFC 3986 section 5.4 (the examples that stay within URLs with a host).
TEST(UrlResolve, FollowsTheRfcExamples) {
    auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // The reference replaces what follows the last slash of the base path, so `g` turns `/b/c/d;p`
    // into `/b/c/g`. Surplus `..` steps stop at the root, and a segment such as `g;x=1` is removed
    // whole. Dots in a query or fragment are left alone. `//g` ends in a slash here because an
    // empty path is written as `/`.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"https://other.example/x/../y", "https://other.example/y"},
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved) << reference << ": " << resolved.error();
        EXPECT_EQ(resolved->to_string(), expected) << reference;
    }
}

// Without the trailing slash, `app` is the last segment and is replaced instead of extended. A
// base with no path at all resolves as if its path were `/`.
TEST(UrlResolve, BaseWithAndWithoutTrailingSlash) {
    auto with_slash = Url::parse("https://accounts.example/app/");
    auto without_slash = Url::parse("https://accounts.example/app");
    ASSERT_TRUE(with_slash && without_slash);
    EXPECT_EQ(with_slash->resolve("v1/account/me")->to_string(),
              "https://accounts.example/app/v1/account/me");
    EXPECT_EQ(without_slash->resolve("v1/account/me")->to_string(),
              "https://accounts.example/v1/account/me");
    EXPECT_EQ(Url::parse("http://127.0.0.1:5000")->resolve("account/login")->to_string(),
              "http://127.0.0.1:5000/account/login");
}

TEST(UrlResolve, CallbackTargetAgainstRedirectAddress) {
    auto base = Url::parse("http://127.0.0.1:43121/account/callback");
    ASSERT_TRUE(base);
    auto resolved = base->resolve("/account/callback?state=abc&code=x%2By");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, "/account/callback");
    EXPECT_FALSE(resolved->fragment);
    // `%2B` decodes to a plus sign, whereas a bare `+` would decode to a space. The parentheses
    // around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(form_urldecode(*resolved->query), (QueryPairs{{"state", "abc"}, {"code", "x+y"}}));
}

TEST(UrlQuery, AppendKeepsAnExistingQueryInFront) {
    auto url = Url::parse("https://a.example/login?lang=zh");
    ASSERT_TRUE(url);
    // New pairs are form-encoded and joined with `&`; the query already there is not encoded
    // again.
    url->append_query({{"state", "a b"}, {"redirect_uri", "http://127.0.0.1:1/cb"}});
    EXPECT_EQ(
        url->to_string(),
        "https://a.example/login?lang=zh&state=a+b&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb");

    auto bare = Url::parse("https://a.example/login");
    bare->append_query({{"k", "v"}});
    EXPECT_EQ(bare->to_string(), "https://a.example/login?k=v");
    // An empty list adds nothing, not even a trailing `&`.
    bare->append_query({});
    EXPECT_EQ(bare->to_string(), "https://a.example/login?k=v");
}

TEST(FormUrlencoding, EncodesLikeHtmlForms) {
    // Form rules differ from plain percent-encoding: a space becomes `+`, `~` is escaped and `*`
    // is not.
    EXPECT_EQ(
        form_urlencode({{"a b", "c&d=e"}, {"safe", "AZaz09*-._"}, {"tilde", "~"}, {"zh", "你"}}),
        "a+b=c%26d%3De&safe=AZaz09*-._&tilde=%7E&zh=%E4%BD%A0");
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({{"", ""}}), "=");
}

TEST(FormUrlencoding, DecodesPairsInOrder) {
    // Splitting comes before decoding, and only the first `=` of a piece separates name from
    // value, so `k=v=w` gives `v=w`. Repeated names stay in order, empty pieces are skipped, a
    // name without `=` gets an empty value, and malformed escapes pass through unchanged.
    const std::pair<const char*, QueryPairs> cases[] = {
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"q=a+b%20c", {{"q", "a b c"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"&&a=1&", {{"a", "1"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"bad=%zz%4", {{"bad", "%zz%4"}}},
        {"p%2Bq=%E4%BD%A0", {{"p+q", "你"}}},
        {"", {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(form_urldecode(query), expected) << query;
}

TEST(FormUrlencoding, RoundTrips) {
    // The text holds the characters that have a meaning in the encoded form. Its plus sign has to
    // travel as `%2B`, or it would come back as a space.
    QueryPairs pairs = {{"code", "abc-_XYZ"}, {"text", "a+b & c=d/é"}, {"empty", ""}};
    EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
}

} // namespace
} // namespace parlox
