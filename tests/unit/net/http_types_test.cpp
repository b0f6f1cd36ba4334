/*
 * Checks the plain data types around an HTTP exchange: headers, requests, responses, multipart
 * forms and the choice of proxy. Nothing is sent; each test fills in a value and reads back what
 * it derives. Two concerns run through them: text from outside must not break the line or header
 * it is put into, and secrets in headers must be recognisable so they can be masked. The proxy
 * tests ask proxy_for about parsed URLs, where an empty result means a direct connection.
 */
#include "parlox/net/http.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

// Repeated names are kept as separate entries and get returns the first, here "1". set leaves a
// single entry for the name: the two X-Trace lines collapse into one, so three headers become two.
TEST(HttpHeaders, CaseInsensitiveLookupInOrder) {
    HttpHeaders headers{{"Content-Type", "application/json"}, {"X-Trace", "1"}, {"x-trace", "2"}};
    EXPECT_EQ(headers.get("content-type"), "application/json");
    EXPECT_EQ(headers.get("X-TRACE"), "1");
    EXPECT_FALSE(headers.get("Missing"));

    headers.set("X-Trace", "3");
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.get("x-trace"), "3");

    headers.remove("CONTENT-TYPE");
    EXPECT_FALSE(headers.contains("Content-Type"));
}

TEST(HttpResponse, StatusLine) {
    // A known status uses its standard phrase even if the server sent another, so 403 with "Nope"
    // still reads "403 Forbidden". The server's phrase is used only for a status without one, and
    // if that is empty the number stands alone with no trailing space.
    const std::tuple<unsigned, const char*, const char*> cases[] = {
        {403, "", "403 Forbidden"},
        {403, "Nope", "403 Forbidden"},
        {200, "OK", "200 OK"},
        {429, "", "429 Too Many Requests"},
        {456, "Quota Exceeded", "456 Quota Exceeded"},
        {799, "", "799"},
        // An unknown status shows the server's phrase, made one line of valid UTF-8.
        {599, "Bad\xff\x07\r\nSet-Cookie: 1", "599 Bad\xef\xbf\xbd   Set-Cookie: 1"},
    };
    for (const auto& [status, reason, expected] : cases) {
        HttpResponse response;
        response.status = status;
        response.reason = reason;
        EXPECT_EQ(response.status_line(), expected);
    }
}

// What a server that echoes the request's headers could put on screen.
TEST(HttpHeaders, CredentialsAreTheValuesThatCarrySecrets) {
    // For authorization headers both the full value and the token after the scheme count as
    // secret, since a server may echo either. "Bearer sk-1" collapses into one *** and the bare
    // "sk-1" into another, while the word "Basic" alone stays readable. Content-Type is not a
    // credential and is left as it is.
    HttpHeaders headers{{"authorization", "Bearer sk-1"},
                        {"X-API-Key", "k2"},
                        {"Proxy-Authorization", "Basic dXNlcjpwdw=="},
                        {"Content-Type", "application/json"}};
    EXPECT_EQ(
        headers.credentials().redact("Bearer sk-1 sk-1 k2 dXNlcjpwdw== Basic application/json"),
        "*** *** *** *** Basic application/json");
}

TEST(HttpResponse, TextUsesTheCharsetAndReportsABrokenBody) {
    HttpResponse response;
    response.headers.add("content-type", "text/plain; charset=gbk");
    response.body = "\xC4\xE3\xBA\xC3";
    EXPECT_EQ(response.text(), "你好");

    // The body still holds decodable bytes, yet text() must now fail with this error, so a
    // truncated body is not taken for a complete one.
    response.body_error = "reading the response body failed: connection closed by the peer";
    ASSERT_FALSE(response.text());
    EXPECT_EQ(response.text().error(), *response.body_error);
}

TEST(HttpRequest, JsonPost) {
    auto request = HttpRequest::post_json("https://api.example/v2/translate", R"({"a":1})");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"a":1})");
}

TEST(MultipartForm, EncodesFieldsAndFiles) {
    MultipartForm form;
    form.add_text("purpose", "voice_clone");
    // The content holds a NUL, a CR LF and a byte that is not UTF-8, so treating it as a C string
    // or as text would damage it.
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, '\r', '\n', 0xFF};
    ASSERT_TRUE(form.add_file("file", "sample.wav", "audio/wav", wav));

    auto content_type = form.content_type();
    ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary="));
    // The boundary is generated, so the test reads it back from the content type and builds the
    // expected body around it.
    auto boundary = content_type.substr(content_type.find('=') + 1);
    EXPECT_GE(boundary.size(), 27u);

    // Each part opens with "--" and the boundary, has a blank line between headers and content,
    // and ends with CR LF. The closing boundary carries an extra "--". Only the file part states a
    // Content-Type.
    std::string expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nvoice_clone\r\n"
        "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sample.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        std::string(wav.begin(), wav.end()) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(form.encode(), expected);

    auto request = HttpRequest::post_form("https://api.example/v1/files/upload", form);
    // Header and body must name the same boundary, or the receiver can't split the parts.
    EXPECT_EQ(request.headers.get("Content-Type"), content_type);
    EXPECT_EQ(request.body, expected);
}

TEST(MultipartForm, EscapesNamesAndChecksTheMediaType) {
    MultipartForm form;
    EXPECT_TRUE(form.add_file("f\"x", "a\r\nb\".wav", "audio/mpeg", {}));
    // A quote would end the quoted name and a line break would start a new header, so they are
    // written as %22 and %0D%0A.
    EXPECT_NE(form.encode().find("name=\"f%22x\"; filename=\"a%0D%0Ab%22.wav\""),
              std::string::npos);

    // The media type goes into a part header unquoted, so it is checked instead of escaped. It
    // needs a type and a subtype, with no space or line break within them; parameters such as
    // charset are allowed.
    for (const char* bad : {"", "audio", "audio/", "/wav", "audio/wav\r\nX: y", "au dio/wav"})
        EXPECT_FALSE(form.add_file("file", "x", bad, {})) << bad;
    EXPECT_TRUE(form.add_file("file", "x", "text/plain; charset=utf-8", {}));
}

TEST(MultipartForm, BoundariesDiffer) {
    EXPECT_NE(MultipartForm().content_type(), MultipartForm().content_type());
}

TEST(ProxySettings, PicksTheProxyByScheme) {
    ProxySettings settings;
    settings.http_proxy = "http://plain-proxy:3128";
    settings.https_proxy = "http://tls-proxy:3128";
    EXPECT_EQ(settings.proxy_for(*Url::parse("http://a.example/")), "http://plain-proxy:3128");
    EXPECT_EQ(settings.proxy_for(*Url::parse("https://a.example/")), "http://tls-proxy:3128");
    // The https proxy is not applied to wss, although both run over TLS.
    EXPECT_FALSE(settings.proxy_for(*Url::parse("wss://a.example/")));
    // An empty string means that no proxy is set, the same as leaving it out.
    settings.https_proxy.clear();
    EXPECT_FALSE(settings.proxy_for(*Url::parse("https://a.example/")));
}

TEST(ProxySettings, NoProxyEntries) {
    struct Case {
        const char* entry;
        const char* url;
        bool bypass;
    };
    const Case cases[] = {
        {"*", "https://any.example/", true},
        {"example.com", "https://example.com/", true},
        {"example.com", "https://api.example.com/", true},
        {".example.com", "https://api.example.com/", true},
        {".example.com", "https://example.com/", true},
        {"example.com", "https://badexample.com/", false},
        {"EXAMPLE.com", "https://api.example.com/", true},
        {"example.com:8443", "https://example.com:8443/", true},
        {"example.com:8443", "https://example.com/", false},
        {"10.0.0.0/8", "https://10.1.2.3/", true},
        {"10.0.0.0/8", "https://11.1.2.3/", false},
        {"192.168.1.5", "https://192.168.1.5/", true},
        {"::1", "https://[::1]/", true},
        {"[::1]:443", "https://[::1]/", true},
    };
    for (const auto& c : cases) {
        ProxySettings settings;
        // The URLs in the table are all https, so this is the one proxy that matters; a missing
        // result can then only come from the entry under test.
        settings.https_proxy = "http://proxy:3128";
        settings.no_proxy = {c.entry};
        EXPECT_EQ(!settings.proxy_for(*Url::parse(c.url)).has_value(), c.bypass)
            << c.entry << " " << c.url;
    }
}

TEST(ProxySettings, LoopbackNeverGoesThroughAProxyFromTheEnvironment) {
    auto settings = ProxySettings::from_environment();
    settings.http_proxy = "http://proxy:3128";
    settings.https_proxy = "http://proxy:3128";
    for (const char* url :
         {"http://127.0.0.1:8080/", "https://127.5.6.7/", "http://localhost/", "https://[::1]:9/"})
        EXPECT_FALSE(settings.proxy_for(*Url::parse(url))) << url;
}

} // namespace
} // namespace parlox
