#pragma once

#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"

#include <string>
#include <string_view>

namespace parlox::mt {

// DashScope (mainland China) through its OpenAI-compatible interface.
inline constexpr std::string_view qwen_mt_default_base_url = "https://dashscope.aliyuncs.com";
inline constexpr std::string_view qwen_mt_chat_path = "/compatible-mode/v1/chat/completions";

// Alibaba's Qwen-MT translation models ("qwen-mt-plus", "qwen-mt-turbo"), one sentence per
// request.
class QwenMtProvider final : public TranslationProvider {
public:
    QwenMtProvider(std::string api_key, std::string model, ClientOptions options = {});

    std::string_view id() const override { return "qwen-mt"; }
    Task<TranslationOutcome> translate(TranslationRequest request) override;
    // What an answer of the service means. A refusal is quoted without the key, which a
    // server or proxy may echo back.
    TranslationOutcome read_response(const HttpResponse& response) const;

    const std::string& model() const { return m_model; }

    // {"messages":[{"content":"...","role":"user"}],"model":"...",
    //  "translation_options":{"source_lang":"Chinese","target_lang":"Vietnamese"}}
    static std::string build_request_body(std::string_view model, std::string_view source_name,
                                          std::string_view target_name, std::string_view text);

private:
    std::string m_api_key;
    std::string m_model;
    std::string m_url;
    HttpClient m_client;
    Duration m_request_timeout;
};

} // namespace parlox::mt
