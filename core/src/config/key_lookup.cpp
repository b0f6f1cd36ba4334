/*
 * Finds an engine's API key in the configuration first and reads the key store only when there is
 * none.
 */
#include "parlox/config/key_lookup.hpp"

#include <fmt/format.h>

namespace parlox {

Result<std::string> resolve_api_key(const AppConfig& config, std::string_view engine_id,
                                    std::string_view account, KeyProvider& keys) {
    if (auto key = config.api_key(engine_id))
        return *key;
    auto stored = keys.read_key(account);
    // A store failure is reported as itself, not as a missing key.
    if (!stored)
        return fail(stored.error().message());
    if (*stored)
        return std::move(**stored);
    return fail(fmt::format(
        "尚未配置 {0} 的 API Key —— 请在 config.json 的 credentials.{0}.apiKey 填写", engine_id));
}

} // namespace parlox
