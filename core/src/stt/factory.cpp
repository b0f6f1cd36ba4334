/*
 * Picks the speech recognition session for an engine id and gives it the key, the settings and an
 * endpoint address from the app configuration if one is set there. The id and the key are checked
 * before a session is made.
 */
#include "parlox/stt/factory.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>

namespace parlox {

SttClientOptions SttClientOptions::from_config(const AppConfig& config) {
    // An engine without an override keeps the address its options start with.
    SttClientOptions options;
    if (auto endpoint = endpoint_override(config, "fun-asr"))
        options.fun_asr.base_url = std::move(*endpoint);
    if (auto endpoint = endpoint_override(config, "soniox"))
        options.soniox.base_url = std::move(*endpoint);
    return options;
}

namespace factory {

Result<std::unique_ptr<SttSession>> build(std::string_view engine_id, std::string_view api_key,
                                          SttConfig config, Glossary glossary,
                                          SttClientOptions options) {
    // The id is checked first, so an unknown engine is reported as such even when its key is blank
    // too.
    if (engine_id != "soniox" && engine_id != "fun-asr")
        return fail(fmt::format("未注册的 STT 引擎：{}", engine_id));
    if (is_blank(api_key))
        return fail(fmt::format("尚未配置 {} 的 API Key", engine_id));
    // The key goes on untrimmed: what the user stored is what the service gets.
    if (engine_id == "soniox")
        return std::make_unique<SonioxSession>(std::string(api_key), SonioxConfig::from(config),
                                               std::move(options.soniox));
    // The check at the top leaves fun-asr as the one remaining id. An engine added there needs its
    // own branch before this return.
    return std::make_unique<FunAsrSession>(std::string(api_key), std::move(config),
                                           std::move(glossary), std::move(options.fun_asr));
}

} // namespace factory

} // namespace parlox
