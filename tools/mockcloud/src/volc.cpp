/*
 * Imitates a machine translation service that takes POST requests and answers in JSON.
 * VolcProtocol supplies both halves: read turns a request into an MtCall or into the refusal the
 * client gets, and the answer methods wrap a translation, an empty list or no list at all in one
 * fixed response frame. It keeps no state of its own; the VolcService constructor hands it to
 * MtService together with the script.
 */
#include "parlox/mockcloud/volc.hpp"

#include "mt_json.hpp"

namespace parlox::mockcloud {

namespace {

using namespace mt_json;

constexpr std::string_view model_name = "doubao-seed-translation-250915";

// The client sees code, message and type; problem stays out of the body and is handed to refuse
// separately. The request id is a constant, so the same error gives the same bytes each time.
MtRefusal ark_error(unsigned status, std::string code, std::string type, std::string message,
                    std::string problem) {
    ordered_json error;
    error["code"] = std::move(code);
    error["message"] = std::move(message) + " Request id: 0217672256000001a2b3c4d5e6f7";
    error["param"] = "";
    error["type"] = std::move(type);
    ordered_json body;
    body["error"] = std::move(error);
    return refuse(status, compact_json(body), std::move(problem));
}

// Cases refused here share one body, so the client cannot tell from it what was wrong; only
// problem tells them apart.
MtRefusal bad_parameter(std::string problem) {
    return ark_error(400, "InvalidParameter", "BadRequest",
                     "One or more parameters specified in the request are not valid.",
                     std::move(problem));
}

// The single input_text part of the single user message.
const json* input_part(const json& body) {
    // operator[] on a const json needs the key to exist, so read must have checked body with
    // has_exactly first. The conditions below keep the same order: has_exactly before any lookup.
    const json* message = single_object(body["input"]);
    if (!message || !has_exactly(*message, {"content", "role"}) || (*message)["role"] != "user")
        return nullptr;
    const json* part = single_object((*message)["content"]);
    if (!part || !has_exactly(*part, {"text", "translation_options", "type"}) ||
        !is_string_at(*part, "text") || (*part)["type"] != "input_text")
        return nullptr;
    const json& options = (*part)["translation_options"];
    if (!has_exactly(options, {"source_language", "target_language"}) ||
        !is_string_at(options, "source_language") || !is_string_at(options, "target_language"))
        return nullptr;
    return part;
}

// Holds what the successful answers share, without "output", which the caller adds or leaves out.
// The token counts are fixed at 42 + 7 = 49 and do not follow the text.
ordered_json frame() {
    ordered_json usage;
    usage["input_tokens"] = 42;
    usage["output_tokens"] = 7;
    usage["total_tokens"] = 49;
    ordered_json body;
    body["created_at"] = 1767225600;
    body["id"] = "resp_0217672256000001a2b3c4d5e6f7";
    body["model"] = model_name;
    body["object"] = "response";
    body["service_tier"] = "default";
    body["status"] = "completed";
    body["usage"] = std::move(usage);
    return body;
}

class VolcProtocol final : public MtProtocol {
public:
    // The first failing check decides the refusal, so their order matters: a GET to an unknown
    // path gets 404 and not 405, and a wrong key gets 401 even if the body is broken too.
    std::expected<MtCall, MtRefusal> read(const Request& request,
                                          std::string_view api_key) const override {
        if (request.path() != "/api/v3/responses")
            return std::unexpected(ark_error(404, "NotFound", "NotFound",
                                             "The requested resource was not found.",
                                             "unknown path " + request.path()));
        if (request.method != "POST")
            return std::unexpected(ark_error(405, "MethodNotAllowed", "BadRequest",
                                             "The method is not allowed.",
                                             "method " + request.method));
        auto key = authorization_after(request, "Bearer ");
        if (!key || !carries_key(*key, api_key))
            return std::unexpected(ark_error(401, "AuthenticationError", "Unauthorized",
                                             "The API key in the request is missing or invalid.",
                                             key ? "" : "Authorization is not \"Bearer <key>\""));
        // A prefix test, so a suffix such as "; charset=utf-8" is accepted.
        if (!request.headers.get("Content-Type").value_or("").starts_with("application/json"))
            return std::unexpected(bad_parameter("Content-Type is not application/json"));

        // Bad JSON gives a discarded value instead of an exception, which leaves it to the
        // has_exactly check to turn it down.
        auto body = json::parse(request.body, nullptr, false);
        if (!has_exactly(body, {"input", "model"}))
            return std::unexpected(
                bad_parameter("body is not {\"input\",\"model\"}: " + request.body));
        // Compared and dumped as JSON, so a model that is not a string ends here too instead of
        // throwing: 5 is reported as unknown model 5.
        if (body["model"] != model_name)
            return std::unexpected(ark_error(404, "InvalidEndpointOrModel.NotFound", "NotFound",
                                             "The model or endpoint " + body["model"].dump() +
                                                 " does not exist or you do not have access to it.",
                                             "unknown model " + body["model"].dump()));
        const json* part = input_part(body);
        if (!part)
            return std::unexpected(
                bad_parameter("\"input\" is not one user message with one input_text part"));
        // input_part has already shown that these are strings, so the get calls cannot throw. They
        // copy, which MtCall needs because body ends with this function.
        const json& options = (*part)["translation_options"];
        return MtCall{.model = std::string(model_name),
                      .text = (*part)["text"].get<std::string>(),
                      .source = options["source_language"].get<std::string>(),
                      .target = options["target_language"].get<std::string>()};
    }

    std::string answer(const MtCall&, std::string_view translation) const override {
        ordered_json part;
        part["type"] = "output_text";
        part["text"] = translation;
        ordered_json item;
        item["type"] = "message";
        item["role"] = "assistant";
        // array() forces a list; with bare braces a single json value may be taken as a copy of
        // itself instead of a list of one.
        item["content"] = ordered_json::array({std::move(part)});
        item["status"] = "completed";
        item["id"] = "msg_0217672256000001a2b3c4d5e6f7";
        auto body = frame();
        body["output"] = ordered_json::array({std::move(item)});
        return compact_json(body);
    }

    // Here "output" is present but empty, while missing_list_answer has no such key; both still
    // say "completed".
    std::string empty_list_answer() const override {
        auto body = frame();
        body["output"] = ordered_json::array();
        return compact_json(body);
    }

    std::string missing_list_answer() const override { return compact_json(frame()); }
};

} // namespace

VolcService::VolcService(MtServiceScript script)
    : MtService(std::make_unique<VolcProtocol>(), std::move(script)) {}

} // namespace parlox::mockcloud
