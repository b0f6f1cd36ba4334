/*
 * Sends a text to a translation service as a JSON POST and pulls the translated text out of the
 * JSON answer. translate builds the body from the model, the two language codes and the text, adds
 * the API key as a bearer token, and passes the response to read_response. A failed exchange or an
 * answer that cannot be read ends the call early with that step's own error. Key, model, URL and
 * timeout are set up in the constructor and reused by the calls.
 */
#include "parlox/mt/volc.hpp"

#include "json_exchange.hpp"

namespace parlox::mt {

using namespace detail;

namespace {

// Every "output_text" part of every output item, in order; other shapes are skipped.
std::string joined_output_text(const Json& answer) {
    std::string joined;
    const auto* output = find_member(answer, "output");
    if (!output || !output->is_array())
        return joined;
    for (const Json& item : *output) {
        const auto* content = find_member(item, "content");
        if (!content || !content->is_array())
            continue;
        for (const Json& part : *content) {
            const std::string* type = string_member(part, "type");
            const std::string* text = string_member(part, "text");
            // Parts are joined with no separator, so "Hel" and "lo" give "Hello". A part without a
            // type or text adds nothing, and an answer with no usable part yields an empty string.
            if (type && *type == "output_text" && text)
                joined += *text;
        }
    }
    return joined;
}

} // namespace

VolcProvider::VolcProvider(std::string api_key, std::string model, ClientOptions options)
    : m_api_key(std::move(api_key)), m_model(std::move(model)),
      m_url(options.endpoint.url(volc_default_base_url, volc_responses_path)),
      m_client(HttpClientOptions{.extra_ca_file = std::move(options.endpoint.ca_file)}),
      m_request_timeout(options.request_timeout) {}

std::string VolcProvider::build_request_body(std::string_view model, std::string_view source_code,
                                             std::string_view target_code, std::string_view text) {
    // Built from the innermost object outwards, because each finished object is moved into its
    // parent and must not be touched afterwards. The result has the shape
    // {"input":[{"content":[...],"role":"user"}],"model":...}.
    OrderedJson languages;
    languages["source_language"] = source_code;
    languages["target_language"] = target_code;
    OrderedJson content;
    content["text"] = text;
    content["translation_options"] = std::move(languages);
    content["type"] = "input_text";
    OrderedJson message;
    message["content"] = OrderedJson::array({std::move(content)});
    message["role"] = "user";
    OrderedJson body;
    body["input"] = OrderedJson::array({std::move(message)});
    body["model"] = model;
    return compact_json(body);
}

Task<TranslationOutcome> VolcProvider::translate(TranslationRequest request) {
    auto body = build_request_body(m_model, request.source_lang, request.target_lang, request.text);
    auto http_request = json_post(m_url, "Bearer " + m_api_key, std::move(body));
    auto response = co_await exchange(m_client, std::move(http_request), "豆包翻译请求失败：{}",
                                      m_request_timeout);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    co_return read_response(*response);
}

TranslationOutcome VolcProvider::read_response(const HttpResponse& response) const {
    auto answer = read_json_answer(response, Secrets{m_api_key});
    if (!answer)
        return std::unexpected(std::move(answer.error()));

    return translated_text(joined_output_text(*answer));
}

} // namespace parlox::mt
