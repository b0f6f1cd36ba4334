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

Task<std::expected<Json, TranslationError>>
exchange(HttpClient client, HttpRequest request, std::string transport_failure, Duration limit) {
    auto answered = co_await with_timeout(limit, client.request(std::move(request)));
    if (!answered)
        co_return std::unexpected(TranslationError::timeout());
    auto& response = *answered;
    if (!response)
        co_return std::unexpected(TranslationError::unavailable(
            fmt::format(fmt::runtime(transport_failure), response.error())));
    auto text = response->text();
    if (!text)
        co_return std::unexpected(
            TranslationError::request(fmt::format("读取响应失败：{}", text.error())));
    if (!response->is_success())
        co_return std::unexpected(TranslationError::request(fmt::format(
            "HTTP {}: {}", response->status_line(), first_chars(*text, excerpt_chars))));
    try {
        co_return Json::parse(*text);
    } catch (const Json::exception& error) {
        // A syntax error, or a number beyond a double (out_of_range). The reader quotes the
        // bytes it stopped at, which may split a character.
        co_return std::unexpected(TranslationError::request(
            fmt::format("响应不是合法 JSON：{}", to_valid_utf8(error.what()))));
    }
}

std::string compact(const OrderedJson& body) {
    return body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

const std::string* string_member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return nullptr;
    return found->get_ptr<const std::string*>();
}

} // namespace parlox::mt::detail
