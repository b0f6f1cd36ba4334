#pragma once

// What the JSON providers share once their request is built: send it, then read the answer
// as text, insist on a 2xx status and parse the JSON.

#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/service_text.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace parlox::mt::detail {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A POST of the body with "Content-Type: application/json" and the Authorization value.
HttpRequest json_post(std::string url, std::string authorization, std::string body);

// Sends the request; fails only when no response came. `transport_failure` is the "{}"
// pattern for that, e.g. "DeepL 请求失败：{}"; a request still unanswered after `limit` is
// a Timeout.
Task<std::expected<HttpResponse, TranslationError>>
exchange(HttpClient client, HttpRequest request, std::string transport_failure, Duration limit);

// The JSON of a 2xx answer, or the error the providers report the same way. A refusal's
// status and body are quoted with the secrets masked: a server or proxy may echo the
// request's credentials.
std::expected<Json, TranslationError> read_json_answer(const HttpResponse& response,
                                                       const Secrets& secrets);

// The translation a well-formed answer carries, trimmed; a blank one is an empty response,
// not a malformed one.
TranslationOutcome translated_text(std::string_view text);

// The text of a chat completion, choices[0].message.content; a missing link anywhere, or
// content that is not a string, gives no text.
std::string_view chat_content(const Json& answer);

} // namespace parlox::mt::detail
