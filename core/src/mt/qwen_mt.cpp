/*
 * Translates through a Qwen-MT model behind a chat-style interface. The text is the only message;
 * the languages go in a separate options object, so no prompt is needed. The request and the reply
 * pass through the shared JSON helpers, and the first failure ends the translation.
 */
#include "parlox/mt/qwen_mt.hpp"

#include "json_exchange.hpp"

#include "parlox/domain/languages.hpp"

namespace parlox::mt {

using namespace detail;

QwenMtProvider::QwenMtProvider(std::string api_key, std::string model, ClientOptions options)
    : m_api_key(std::move(api_key)), m_model(std::move(model)),
      m_url(options.endpoint.url(qwen_mt_default_base_url, qwen_mt_chat_path)),
      m_client(HttpClientOptions{.extra_ca_file = std::move(options.endpoint.ca_file)}),
      m_request_timeout(options.request_timeout) {}

std::string QwenMtProvider::build_request_body(std::string_view model, std::string_view source_name,
                                               std::string_view target_name,
                                               std::string_view text) {
    OrderedJson message;
    message["content"] = text;
    message["role"] = "user";
    OrderedJson options;
    options["source_lang"] = source_name;
    options["target_lang"] = target_name;
    OrderedJson body;
    // The explicit array() makes this a list even with one message; bare braces around a single
    // JSON value can be taken as a copy of that value.
    body["messages"] = OrderedJson::array({std::move(message)});
    body["model"] = model;
    body["translation_options"] = std::move(options);
    return compact_json(body);
}

Task<TranslationOutcome> QwenMtProvider::translate(TranslationRequest request) {
    // The service is given the languages by the names language_name returns, not by their codes.
    auto body = build_request_body(m_model, language_name(request.source_lang),
                                   language_name(request.target_lang), request.text);
    auto http_request = json_post(m_url, "Bearer " + m_api_key, std::move(body));
    auto response = co_await exchange(m_client, std::move(http_request), "Qwen-MT 请求失败：{}",
                                      m_request_timeout);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    co_return read_response(*response);
}

TranslationOutcome QwenMtProvider::read_response(const HttpResponse& response) const {
    auto answer = read_json_answer(response, Secrets{m_api_key});
    if (!answer)
        return std::unexpected(std::move(answer.error()));

    // Missing content reaches translated_text as an empty string and so becomes an empty response.
    // The copy is made while the answer is still alive.
    return translated_text(chat_content(*answer));
}

} // namespace parlox::mt
