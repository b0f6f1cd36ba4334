/*
 * Translates one text per request through DeepL. The target code is checked before anything is
 * sent, then the JSON body goes out through the shared exchange, and the first entry of the
 * answer's translations becomes the result. Failures at each step come back as a TranslationError.
 */
#include "parlox/mt/deepl.hpp"

#include "json_exchange.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace parlox::mt {

using namespace detail;

namespace {

// The size must match the number of codes: spare elements would be empty strings, and a blank
// language code would then be found in the list.
constexpr std::array<std::string_view, 31> target_codes{
    "AR", "BG", "CS", "DA", "DE", "EL", "EN", "ES", "ET", "FI", "FR", "HU", "ID", "IT", "JA", "KO",
    "LT", "LV", "NB", "NL", "PL", "PT", "RO", "RU", "SK", "SL", "SV", "TR", "UK", "VI", "ZH"};

} // namespace

// Trims the code and raises ASCII letters only, independent of the locale. " ja " becomes "JA",
// while "en-US" becomes "EN-US", which is not listed and gives nullopt.
std::optional<std::string> deepl_target_lang(std::string_view code) {
    std::string upper(trim(code));
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (std::ranges::find(target_codes, upper) == target_codes.end())
        return std::nullopt;
    return upper;
}

DeepLProvider::DeepLProvider(std::string api_key, ClientOptions options)
    : m_api_key(std::move(api_key)),
      m_url(options.endpoint.url(deepl_default_base_url, deepl_translate_path)),
      m_client(HttpClientOptions{.extra_ca_file = std::move(options.endpoint.ca_file)}),
      m_request_timeout(options.request_timeout) {}

std::string DeepLProvider::build_request_body(std::string_view text, std::string_view target_code) {
    OrderedJson body;
    body["target_lang"] = target_code;
    // DeepL takes a list of texts and answers in the same order; with one text sent, only the
    // first translation matters.
    body["text"] = OrderedJson::array({text});
    return compact_json(body);
}

Task<TranslationOutcome> DeepLProvider::translate(TranslationRequest request) {
    // The body names no source language, which leaves DeepL to detect it; read_response passes its
    // finding on.
    auto target = deepl_target_lang(request.target_lang);
    if (!target)
        co_return std::unexpected(TranslationError::unavailable(
            fmt::format("DeepL 不支持目标语言：{}", request.target_lang)));

    auto http_request =
        json_post(m_url, "DeepL-Auth-Key " + m_api_key, build_request_body(request.text, *target));
    auto response = co_await exchange(m_client, std::move(http_request), "DeepL 请求失败：{}",
                                      m_request_timeout);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    co_return read_response(*response);
}

TranslationOutcome DeepLProvider::read_response(const HttpResponse& response) const {
    // The key is handed over so that it can be masked if an error quotes the service's reply.
    auto answer = read_json_answer(response, Secrets{m_api_key});
    if (!answer)
        return std::unexpected(std::move(answer.error()));

    const auto* translations = find_member(*answer, "translations");
    if (!translations || !translations->is_array() || translations->empty())
        return std::unexpected(TranslationError::request("响应里没有 translations"));
    const Json& first = translations->front();

    // A missing text is treated as an empty one, so it ends as an empty response and not as a
    // malformed answer.
    const std::string* text = string_member(first, "text");
    auto result = translated_text(text ? *text : std::string_view{});
    // The result is tested first because a failed one has no value to write the detected language
    // into.
    if (const std::string* detected = string_member(first, "detected_source_language");
        result && detected)
        result->detected_source = *detected;
    return result;
}

} // namespace parlox::mt
