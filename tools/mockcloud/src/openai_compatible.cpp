#include "parlox/mockcloud/openai_compatible.hpp"

#include "mt_json.hpp"

namespace parlox::mockcloud {

namespace {

using namespace mt_json;

MtRefusal openai_error(unsigned status, std::string code, std::string message,
                       std::string problem) {
    ordered_json error;
    error["message"] = std::move(message);
    error["type"] = "invalid_request_error";
    error["param"] = nullptr;
    error["code"] = std::move(code);
    ordered_json body;
    body["error"] = std::move(error);
    return refuse(status, compact_json(body), std::move(problem));
}

MtRefusal bad_request(std::string problem) {
    return openai_error(400, "invalid_request_error", "Invalid request body", std::move(problem));
}

// The message of `role` at `index`, when it is exactly a string content and that role.
const json* message_at(const json& messages, std::size_t index, std::string_view role) {
    const json& message = messages[index];
    if (!has_exactly(message, {"content", "role"}) || !is_string_at(message, "content") ||
        !is_string_at(message, "role") || message["role"].get<std::string>() != role)
        return nullptr;
    return &message["content"];
}

// "... from <source> to <target>." in the system message.
bool read_languages(const std::string& system, std::string& source, std::string& target) {
    auto from = system.find(" from ");
    if (from == std::string::npos)
        return false;
    from += 6;
    auto to = system.find(" to ", from);
    if (to == std::string::npos)
        return false;
    auto end = system.find('.', to + 4);
    if (end == std::string::npos)
        return false;
    source = system.substr(from, to - from);
    target = system.substr(to + 4, end - to - 4);
    return !source.empty() && !target.empty();
}

class OpenAiCompatibleProtocol final : public MtProtocol {
public:
    explicit OpenAiCompatibleProtocol(std::chrono::milliseconds slow_delay)
        : m_slow_delay(slow_delay) {}

    std::expected<MtCall, MtRefusal> read(const Request& request,
                                          std::string_view api_key) const override {
        if (request.path() != "/v1/chat/completions")
            return std::unexpected(openai_error(
                404, "unknown_url", "Unknown request URL: " + request.method + " " + request.path(),
                "unknown path " + request.path()));
        if (request.method != "POST")
            return std::unexpected(openai_error(405, "method_not_allowed", "Method Not Allowed",
                                                "method " + request.method));
        if (!api_key.empty()) {
            auto key = authorization_after(request, "Bearer ");
            if (!key || !carries_key(*key, api_key))
                return std::unexpected(
                    openai_error(401, "invalid_api_key", "Incorrect API key provided.",
                                 key ? "" : "Authorization is not \"Bearer <key>\""));
        }
        if (!request.headers.get("Content-Type").value_or("").starts_with("application/json"))
            return std::unexpected(bad_request("Content-Type is not application/json"));

        auto body = json::parse(request.body, nullptr, false);
        if (!has_exactly(body, {"messages", "model", "stream", "temperature"}))
            return std::unexpected(bad_request("body lacks or adds members: " + request.body));
        const json& messages = body["messages"];
        const json* system = messages.is_array() && messages.size() == 2
                                 ? message_at(messages, 0, "system")
                                 : nullptr;
        const json* user = system ? message_at(messages, 1, "user") : nullptr;
        if (!user)
            return std::unexpected(
                bad_request("\"messages\" is not one system and one user message"));
        MtCall call;
        if (!read_languages(system->get<std::string>(), call.source, call.target))
            return std::unexpected(bad_request("the system message does not name the languages: " +
                                               system->get<std::string>()));
        const json& model = body["model"];
        if (!model.is_string() || model.get<std::string>().empty())
            return std::unexpected(bad_request("\"model\" is not a model name"));
        if (body["stream"] != false || body["temperature"] != 0)
            return std::unexpected(bad_request("not a single answer at temperature 0"));
        call.model = model.get<std::string>();
        call.text = user->get<std::string>();
        return call;
    }

    std::string answer(const MtCall& call, std::string_view translation) const override {
        std::string content(translation);
        if (call.model == chat_echo_model)
            content = call.text;
        else if (call.model == chat_reasoning_model)
            content = "<think>\nThe user wants this in " + call.target +
                      ". Keep the placeholders.\n</think>\n\n" + content;
        ordered_json message;
        message["role"] = "assistant";
        message["content"] = std::move(content);
        ordered_json choice;
        choice["index"] = 0;
        choice["message"] = std::move(message);
        choice["finish_reason"] = "stop";
        auto body = frame(call.model);
        body["choices"] = ordered_json::array({std::move(choice)});
        return compact_json(body);
    }

    std::string empty_list_answer() const override {
        auto body = frame("local-model");
        body["choices"] = ordered_json::array();
        return compact_json(body);
    }

    std::string missing_list_answer() const override { return compact_json(frame("local-model")); }

    std::chrono::milliseconds answer_delay(const MtCall& call) const override {
        return call.model == chat_slow_model ? m_slow_delay : std::chrono::milliseconds{};
    }

private:
    static ordered_json frame(const std::string& model) {
        ordered_json usage;
        usage["prompt_tokens"] = 96;
        usage["completion_tokens"] = 12;
        usage["total_tokens"] = 108;
        ordered_json body;
        body["id"] = "chatcmpl-417";
        body["object"] = "chat.completion";
        body["created"] = 1767225600;
        body["model"] = model;
        body["system_fingerprint"] = "fp_local";
        body["usage"] = std::move(usage);
        return body;
    }

    std::chrono::milliseconds m_slow_delay;
};

} // namespace

OpenAiCompatibleService::OpenAiCompatibleService(MtServiceScript script,
                                                 std::chrono::milliseconds slow_delay)
    : MtService(std::make_unique<OpenAiCompatibleProtocol>(slow_delay), std::move(script)) {}

} // namespace parlox::mockcloud
