/*
 * Finds an API key by going through sources in order, asking the configuration file and then the
 * vault for each. An earlier source's vault key therefore wins over a later source's configured
 * one.
 */
#include "parlox/config/key_lookup.hpp"

#include <fmt/format.h>

namespace parlox {

std::string_view describe(KeyOrigin origin) {
    switch (origin) {
    case KeyOrigin::ConfigFile:
        return "配置文件中的 Key";
    case KeyOrigin::Vault:
        return "系统密钥环中保存的 Key";
    }
    return {};
}

Result<std::optional<ApiKey>> find_api_key(const AppConfig& config,
                                           std::span<const KeySource> sources, KeyProvider& keys) {
    std::optional<std::string> vault_error;
    for (const auto& source : sources) {
        if (auto key = config.api_key(source.engine_id))
            return ApiKey{std::move(*key), KeyOrigin::ConfigFile};
        auto stored = keys.read_key(source.account);
        // A vault failure does not end the search, since a later source may still have a key. It
        // is reported only if none does, and the last failure replaces earlier ones.
        if (!stored)
            vault_error = stored.error().message();
        else if (*stored)
            return ApiKey{std::move(**stored), KeyOrigin::Vault};
    }
    if (vault_error)
        return fail(std::move(*vault_error));
    return std::optional<ApiKey>();
}

Result<ApiKey> resolve_api_key(const AppConfig& config, std::string_view engine_id,
                               std::string_view account, KeyProvider& keys) {
    const KeySource source{engine_id, account};
    auto found = find_api_key(config, {&source, 1}, keys);
    if (!found)
        return fail(std::move(found.error()));
    if (*found)
        return std::move(**found);
    // Reached when the search worked but found nothing, which find_api_key reports as an empty
    // success.
    return fail(fmt::format(
        "尚未配置 {0} 的 API Key —— 请在 config.json 的 credentials.{0}.apiKey 填写", engine_id));
}

} // namespace parlox
