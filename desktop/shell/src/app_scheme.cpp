/*
 * Answers the web view's requests for the page's own scheme from the embedded files. WebKit calls
 * the handler for each request; it checks the host, loads the file and finishes the request
 * exactly once, with either a response or an error.
 */
#include "app_scheme.hpp"

#include "gobject_ptr.hpp"

#include "parlox/shell/assets.hpp"

#include <memory>
#include <string>

namespace parlox::shell {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr),
        g_uri_unref);
    // A URI that cannot be parsed leaves the host null and is refused like a foreign host, so the
    // path is read only from a valid URI.
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!host || app_host != host) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    // The result has two layers: an error means damaged data, an empty optional means there is no
    // such file.
    auto asset = load_asset(g_uri_get_path(uri.get()));
    if (!asset) {
        refuse(request, G_IO_ERROR_INVALID_DATA, asset.error());
        return;
    }
    if (!*asset) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    // Taken before the move below empties the string.
    auto size = static_cast<gint64>((*asset)->content.size());
    // The string moves to the heap so the body outlives this function without a copy. The GBytes
    // deletes it when the last reference goes, and the stream holds its own, so dropping `data`
    // here is fine.
    auto* bytes = new std::string(std::move((*asset)->content));
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> data(
        g_bytes_new_with_free_func(
            bytes->data(), bytes->size(),
            [](gpointer text) { delete static_cast<std::string*>(text); }, bytes),
        g_bytes_unref);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // The copy supplies the terminating null that a string view does not promise.
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string((*asset)->mime_type).c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(content_security_policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    // A secure context, like the page's origin in a browser.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

} // namespace parlox::shell
