#pragma once

#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/net/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parlox::mt {

inline constexpr std::string_view deepl_default_base_url = "https://api.deepl.com";
inline constexpr std::string_view deepl_translate_path = "/v2/translate";

// DeepL's text translation, one sentence per request. Only the text and the target go out:
// DeepL detects the source, and glossaries would have to be registered in the user's
// account, so terms are protected by placeholders instead.
class DeepLProvider final : public TranslationProvider {
public:
    explicit DeepLProvider(std::string api_key, ClientOptions options = {});

    std::string_view id() const override { return "deepl"; }
    Task<TranslationOutcome> translate(TranslationRequest request) override;
    // What an answer of the service means. A refusal is quoted without the key, which a
    // server or proxy may echo back.
    TranslationOutcome read_response(const HttpResponse& response) const;

    // {"target_lang":"VI","text":["..."]}
    static std::string build_request_body(std::string_view text, std::string_view target_code);

private:
    std::string m_api_key;
    std::string m_url;
    HttpClient m_client;
    Duration m_request_timeout;
};

// The DeepL target code for a language code: trimmed and upper-cased, then one of the
// targets DeepL accepts; regional forms such as "pt-BR" have none.
std::optional<std::string> deepl_target_lang(std::string_view code);

} // namespace parlox::mt
