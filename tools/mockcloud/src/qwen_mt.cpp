#include "parlox/mockcloud/qwen_mt.hpp"

#include "mt_json.hpp"

namespace parlox::mockcloud {

namespace {

using namespace mt_json;

MtRefusal invalid(unsigned status, std::string code, std::string message, std::string problem) {
    ordered_json error;
    error["message"] = std::move(message);
    error["type"] = "invalid_request_error";
    error["param"] = nullptr;
    error["code"] = std::move(code);
    ordered_json body;
    body["error"] = std::move(error);
    body["request_id"] = "8c1b0e8a-7f6c-9d5e-a1b2-c3d4e5f60718";
    return refuse(status, compact_json(body), std::move(problem));
}

class QwenMtProtocol final : public MtProtocol {
public:
    std::expected<MtCall, MtRefusal> read(const Request& request,
                                          std::string_view api_key) const override {
        // path() leaves out the query string, so a request with "?a=1" after this path still
        // matches.
        if (request.path() != "/compatible-mode/v1/chat/completions")
            return std::unexpected(
                invalid(404, "not_found", "Not Found", "unknown path " + request.path()));
        if (request.method != "POST")
            return std::unexpected(invalid(405, "method_not_allowed", "Method Not Allowed",
                                           "method " + request.method));
        auto key = authorization_after(request, "Bearer ");
        // A missing or differently formed header and a wrong key get the same 401 body. Only the
        // first carries a problem text; for a wrong key it is empty.
        if (!key || !carries_key(*key, api_key))
            return std::unexpected(invalid(401, "invalid_api_key", "Incorrect API key provided. ",
                                           key ? "" : "Authorization is not \"Bearer <key>\""));
        // A prefix test, so "application/json; charset=utf-8" passes too. A missing header is
        // compared as an empty string and is refused.
        if (!request.headers.get("Content-Type").value_or("").starts_with("application/json"))
            return std::unexpected(invalid(400, "invalid_parameter_error",
                                           "Content-Type must be application/json",
                                           "Content-Type is not application/json"));

        // With exceptions turned off, malformed text yields a discarded value instead of a throw,
        // and has_exactly is the check that meets it.
        auto body = json::parse(request.body, nullptr, false);
        if (!has_exactly(body, {"messages", "model", "translation_options"}))
            return std::unexpected(invalid(400, "invalid_parameter_error", "Invalid request body",
                                           "body lacks or adds members: " + request.body));
        const json* message = single_object(body["messages"]);
        // The order matters: operator[] on a const json needs the key to exist, so the member
        // check must come before "role" is read.
        if (!message || !has_exactly(*message, {"content", "role"}) ||
            !is_string_at(*message, "content") || (*message)["role"] != "user")
            return std::unexpected(invalid(400, "invalid_parameter_error",
                                           "The translation model accepts one user message",
                                           "\"messages\" is not one user message"));
        const json& model = body["model"];
        // A model that is not a string equals neither name and is refused here as well, so the
        // conversion to std::string below cannot throw. dump() keeps the JSON quotes, so the name
        // appears quoted inside the backticks.
        if (model != "qwen-mt-plus" && model != "qwen-mt-turbo")
            return std::unexpected(invalid(404, "model_not_found",
                                           "The model `" + model.dump() +
                                               "` does not exist or you do not have access to it.",
                                           "unknown model " + model.dump()));
        const json& options = body["translation_options"];
        // Both languages must be strings, and no further option is accepted. The values themselves
        // are not checked and go into the call as they came.
        if (!has_exactly(options, {"source_lang", "target_lang"}) ||
            !is_string_at(options, "source_lang") || !is_string_at(options, "target_lang"))
            return std::unexpected(invalid(400, "invalid_parameter_error",
                                           "translation_options is invalid",
                                           "\"translation_options\" is not two language names"));
        return MtCall{.model = model.get<std::string>(),
                      .text = (*message)["content"].get<std::string>(),
                      .source = options["source_lang"].get<std::string>(),
                      .target = options["target_lang"].get<std::string>()};
    }

    std::string answer(const MtCall& call, std::string_view translation) const override {
        ordered_json message;
        message["content"] = translation;
        message["role"] = "assistant";
        ordered_json choice;
        choice["message"] = std::move(message);
        choice["finish_reason"] = "stop";
        choice["index"] = 0;
        choice["logprobs"] = nullptr;
        auto body = frame(call.model.empty() ? "qwen-mt-plus" : call.model);
        body["choices"] = ordered_json::array({std::move(choice)});
        return compact_json(body);
    }

    std::string empty_list_answer() const override {
        auto body = frame("qwen-mt-plus");
        body["choices"] = ordered_json::array();
        return compact_json(body);
    }

    std::string missing_list_answer() const override { return compact_json(frame("qwen-mt-plus")); }

private:
    // Holds what the three answers have in common; callers add "choices" after it. The usage
    // numbers are fixed and agree with each other (42 + 7 = 49), whatever the length of the text.
    static ordered_json frame(const std::string& model) {
        ordered_json usage;
        usage["prompt_tokens"] = 42;
        usage["completion_tokens"] = 7;
        usage["total_tokens"] = 49;
        ordered_json body;
        body["object"] = "chat.completion";
        body["usage"] = std::move(usage);
        body["created"] = 1767225600;
        body["system_fingerprint"] = nullptr;
        body["model"] = model;
        body["id"] = "chatcmpl-8c1b0e8a-7f6c-9d5e-a1b2-c3d4e5f60718";
        return body;
    }
};

} // namespace

QwenMtService::QwenMtService(MtServiceScript script)
    : MtService(std::make_unique<QwenMtProtocol>(), std::move(script)) {}

} // namespace parlox::mockcloud
