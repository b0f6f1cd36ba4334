#pragma once

#include "parlox/net/url.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"
#include "parlox/util/service_text.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// Header fields in the order they were added; names compare case-insensitively.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpHeader> fields) : m_fields(fields) {}

    void add(std::string name, std::string value);
    // Replaces every field of that name with one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // What these fields carry that a server must not be allowed to put on screen by echoing
    // it: the values of Authorization and Proxy-Authorization and the credentials after
    // their scheme, and the values of fields named for a key, a token or a secret
    // (X-API-Key).
    Secrets credentials() const;

    auto begin() const { return m_fields.begin(); }
    auto end() const { return m_fields.end(); }
    std::size_t size() const { return m_fields.size(); }
    bool empty() const { return m_fields.empty(); }

    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<HttpHeader> m_fields;
};

// A multipart/form-data body (RFC 7578) with a random boundary.
class MultipartForm {
public:
    MultipartForm();

    void add_text(std::string name, std::string value);
    // Fails when the content type is not a valid "type/subtype" media type.
    Status add_file(std::string name, std::string filename, std::string content_type,
                    std::vector<std::uint8_t> data);

    // "multipart/form-data; boundary=..."
    std::string content_type() const;
    std::string encode() const;

private:
    struct Part {
        std::string name;
        std::optional<std::string> filename;
        std::optional<std::string> content_type;
        std::string data;
    };

    std::string m_boundary;
    std::vector<Part> m_parts;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;

    static HttpRequest get(std::string url);
    // A POST with the body sent as is and "Content-Type: application/json".
    static HttpRequest post_json(std::string url, std::string json);
    // A POST of the encoded form with its multipart Content-Type.
    static HttpRequest post_form(std::string url, const MultipartForm& form);
};

struct HttpResponse {
    unsigned status = 0;
    std::string reason; // as the server wrote it
    HttpHeaders headers;
    std::string body; // the raw bytes
    // Set when the head arrived but the body could not be read completely (the
    // connection broke, the body was too large, the time ran out).
    std::optional<std::string> body_error;
    // The address that answered, after any redirects.
    std::string url;

    bool is_success() const { return status >= 200 && status <= 299; }
    // The status with its reason phrase, e.g. "403 Forbidden": the standard phrase for a
    // known status, else the server's as service_text makes it fit to show.
    std::string status_line() const;
    // The body decoded by the charset of its Content-Type (see decode_text); fails with
    // body_error when the body could not be read.
    Result<std::string> text() const;
};

// Proxies taken from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (or their lower-case forms).
struct ProxySettings {
    std::string http_proxy;  // for http:// targets; empty: none
    std::string https_proxy; // for https:// targets, through CONNECT; empty: none
    // Host patterns that bypass the proxy: "*", a host or IP literal, or a domain
    // (".example.com" or "example.com" also matches its sub-domains); an optional
    // ":port" restricts an entry to that port.
    std::vector<std::string> no_proxy;

    // Reads the environment. Loopback hosts (localhost, 127.0.0.0/8, ::1) are added to
    // no_proxy, so local services are never sent through a proxy.
    static ProxySettings from_environment();
    // The proxy address for this URL, or nothing for a direct connection.
    std::optional<std::string> proxy_for(const Url& url) const;
};

enum class ProxyMode { System, Off };
enum class Redirects { Follow, DontFollow };

struct HttpClientOptions {
    ProxyMode proxy = ProxyMode::System;
    // The proxies of System mode; read from the environment when the client is made
    // unless given here.
    std::optional<ProxySettings> proxy_settings;
    Redirects redirects = Redirects::Follow;
    std::size_t max_redirects = 10;
    // Name resolution, TCP connect, proxy tunnel and TLS handshake; none: no limit.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The whole exchange including redirects and the body; none: no limit.
    std::optional<std::chrono::milliseconds> request_timeout;
    // A PEM file of CA certificates trusted in addition to the system's.
    std::string extra_ca_file;
    // A larger body is cut off and reported through HttpResponse::body_error.
    std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
};

// An HTTP/1.1 client over TCP or TLS. TLS peers are verified against the system trust
// store (plus the extra CA file) with SNI and host-name checks.
//
// Copies share one configuration; a client is safe to use from several tasks at once.
// A request runs on the awaiting task's executor and stops at once when that task is
// cancelled.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    // Fails only when no response arrived (bad address, connection, TLS, time-out or a
    // malformed response head). Any status, 4xx and 5xx included, is a response.
    Task<Result<HttpResponse>> request(HttpRequest request) const;

    struct State;

private:
    std::shared_ptr<const State> m_state;
};

} // namespace parlox
