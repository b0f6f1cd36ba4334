#pragma once

// What the JSON providers share once their request is built: send it, read the answer as
// text, insist on a 2xx status and parse the JSON.

#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/time.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace parlox::mt::detail {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A POST of the body with "Content-Type: application/json" and the Authorization value.
HttpRequest json_post(std::string url, std::string authorization, std::string body);

// The parsed answer, or the error the providers report the same way. `transport_failure`
// is the "{}" pattern for a request that got no response, e.g. "DeepL 请求失败：{}"; a
// request still unanswered after `limit` is a Timeout.
Task<std::expected<Json, TranslationError>> exchange(HttpClient client, HttpRequest request,
                                                     std::string transport_failure, Duration limit);

// Compact JSON text of the body; text that is not UTF-8 goes out with U+FFFD instead of
// failing the request.
std::string compact(const OrderedJson& body);

// The string member `key` of an object, or nothing for a missing member, a non-string
// value or a value that is not an object.
const std::string* string_member(const Json& object, std::string_view key);

} // namespace parlox::mt::detail
