/*
 * Carries the HTTP and JSON steps that the translation providers have in common. A provider builds
 * its request, passes it to exchange, and gives the response to read_json_answer; the text it
 * finds in the JSON then goes through translated_text. Each step returns either its value or a
 * TranslationError, so a provider can stop at the first failure.
 */
#include "json_exchange.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>

namespace parlox::mt::detail {

namespace {

// Long error pages are cut to this many characters in messages.
constexpr std::size_t excerpt_chars = 150;

} // namespace

HttpRequest json_post(std::string url, std::string authorization, std::string body) {
    auto request = HttpRequest::post_json(std::move(url), std::move(body));
    request.headers.set("Authorization", std::move(authorization));
    return request;
}

Task<std::expected<HttpResponse, TranslationError>>
exchange(HttpClient client, HttpRequest request, std::string transport_failure, Duration limit) {
    // The parameters are taken by value because the coroutine outlives the call expression that
    // starts it. The result has two layers: the outer one is empty when the limit passed, the
    // inner one holds a transport error.
    auto answered = co_await with_timeout(limit, client.request(std::move(request)));
    if (!answered)
        co_return std::unexpected(TranslationError::timeout());
    auto& response = *answered;
    if (!response)
        co_return std::unexpected(TranslationError::unavailable(
            fmt::format(fmt::runtime(transport_failure), response.error())));
    co_return std::move(*response);
}

std::expected<Json, TranslationError> read_json_answer(const HttpResponse& response,
                                                       const Secrets& secrets) {
    // The body is read before the status is judged because a refusal quotes it. The status is
    // judged before the JSON is parsed, so an HTML error page is reported by its HTTP status and
    // not as bad JSON.
    auto text = response.text();
    if (!text)
        return std::unexpected(
            TranslationError::request(fmt::format("读取响应失败：{}", text.error())));
    if (!response.is_success())
        return std::unexpected(TranslationError::request(
            fmt::format("HTTP {}: {}", service_text(response.status_line(), secrets),
                        service_text(*text, secrets, excerpt_chars))));
    auto answer = parse_json(*text);
    if (!answer)
        return std::unexpected(
            TranslationError::request(fmt::format("响应不是合法 JSON：{}", answer.error())));
    return std::move(*answer);
}

TranslationOutcome translated_text(std::string_view text) {
    // trim yields a view into the caller's text, so the result copies it: " Hola " is stored as
    // "Hola".
    auto translated = trim(text);
    if (translated.empty())
        return std::unexpected(TranslationError::empty_response());
    return TranslationResult{
        .text = std::string(translated), .unrestored_terms = {}, .detected_source = {}};
}

// Only the first choice is read. The returned view points into the answer, which must stay alive
// until the text is copied.
std::string_view chat_content(const Json& answer) {
    const auto* choices = find_member(answer, "choices");
    if (!choices || !choices->is_array() || choices->empty())
        return {};
    const auto* message = find_member(choices->front(), "message");
    if (!message)
        return {};
    const std::string* content = string_member(*message, "content");
    return content ? std::string_view(*content) : std::string_view{};
}

} // namespace parlox::mt::detail
