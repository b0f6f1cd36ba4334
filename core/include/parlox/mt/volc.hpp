#pragma once

#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"

#include <string>
#include <string_view>

namespace parlox::mt {

// Volcengine Ark, Beijing region.
inline constexpr std::string_view volc_default_base_url = "https://ark.cn-beijing.volces.com";
inline constexpr std::string_view volc_responses_path = "/api/v3/responses";
inline constexpr std::string_view volc_translation_model = "doubao-seed-translation-250915";

// Doubao-Seed-Translation through Ark's Responses interface, one sentence per request.
// Language codes go out as they are.
class VolcProvider final : public TranslationProvider {
public:
    VolcProvider(std::string api_key, std::string model, ClientOptions options = {});

    std::string_view id() const override { return "volc-translate"; }
    Task<TranslationOutcome> translate(TranslationRequest request) override;
    // What an answer of the service means. A refusal is quoted without the key, which a
    // server or proxy may echo back.
    TranslationOutcome read_response(const HttpResponse& response) const;

    const std::string& model() const { return m_model; }

    // {"input":[{"content":[{"text":"...","translation_options":{"source_language":"zh",
    //  "target_language":"vi"},"type":"input_text"}],"role":"user"}],"model":"..."}
    static std::string build_request_body(std::string_view model, std::string_view source_code,
                                          std::string_view target_code, std::string_view text);

private:
    std::string m_api_key;
    std::string m_model;
    std::string m_url;
    HttpClient m_client;
    Duration m_request_timeout;
};

} // namespace parlox::mt
