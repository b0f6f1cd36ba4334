#pragma once

#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"
#include "parlox/util/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace parlox::mt {

inline constexpr std::string_view openai_compatible_engine_id = "openai-compatible";
// Appended to the configured base address, which carries the API version ("…/v1").
inline constexpr std::string_view openai_chat_path = "/chat/completions";

// Any server that answers OpenAI's chat-completions protocol: a language model on this
// machine or at home, or one of the clouds that speak the protocol. A general model, so
// the system message asks for a bare translation and intact placeholders; one sentence
// per request.
class OpenAiCompatibleProvider final : public TranslationProvider {
public:
    // The provider for a base address (options.endpoint, no vendor default) and a model
    // (options.model), both required. A blank key means none: no Authorization is sent.
    // A key travels only over https or to this machine, never as plain http to another.
    static Result<std::unique_ptr<OpenAiCompatibleProvider>> create(std::string api_key,
                                                                    ClientOptions options);

    std::string_view id() const override { return openai_compatible_engine_id; }
    Task<TranslationOutcome> translate(TranslationRequest request) override;
    // What an answer of the server means. A refusal is quoted without the key, which a
    // server or proxy may echo back.
    TranslationOutcome read_response(const HttpResponse& response) const;

    const std::string& model() const { return m_model; }
    bool sends_key() const { return !m_api_key.empty(); }

    // Names both languages as the language table does in English.
    static std::string system_prompt(std::string_view source_name, std::string_view target_name);
    // {"messages":[{"content":"<system prompt>","role":"system"},
    //  {"content":"...","role":"user"}],"model":"...","stream":false,"temperature":0}
    static std::string build_request_body(std::string_view model, std::string_view source_name,
                                          std::string_view target_name, std::string_view text);

private:
    OpenAiCompatibleProvider(std::string api_key, ClientOptions options);

    std::string m_api_key; // empty: none
    std::string m_model;
    std::string m_url;
    HttpClient m_client;
    Duration m_request_timeout;
};

// The answer without the "<think>…</think>" block a reasoning model puts before it; an
// answer whose thinking never ends holds no translation.
std::string_view without_reasoning(std::string_view content);

} // namespace parlox::mt
