/*
 * Chooses and constructs the translation provider for an engine id. build_mt gathers the key and
 * endpoint from the configuration, then hands them to mt::build, which checks them and creates the
 * object. Both return a successful null pointer for the fused engine, so callers must test for
 * null as well as for failure.
 */
#include "parlox/mt/factory.hpp"

#include "parlox/config/key_lookup.hpp"
#include "parlox/mt/deepl.hpp"
#include "parlox/mt/qwen_mt.hpp"
#include "parlox/mt/registry.hpp"
#include "parlox/mt/volc.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>

namespace parlox {

namespace {

std::string unknown_engine(std::string_view engine_id) {
    return fmt::format("未注册的 MT 引擎：{}", engine_id);
}

} // namespace

MtBuildResult mt::build(std::string_view engine_id, std::string api_key, MtClientOptions options) {
    if (engine_id == fused_mt_engine_id)
        return nullptr;
    auto spec = MtEngineSpec::find(engine_id);
    if (!spec)
        return fail(unknown_engine(engine_id));
    if (!spec->credential_key)
        return fail(fmt::format("{} 不需要单独的 API Key", spec->label));
    if (is_blank(api_key))
        return fail(fmt::format("尚未配置 {} 的 API Key", engine_id));

    // The key is used exactly as given; the blank check above is only a check.
    if (engine_id == "qwen-mt-plus" || engine_id == "qwen-mt-turbo")
        return std::make_unique<QwenMtProvider>(std::move(api_key), std::string(engine_id),
                                                std::move(options));
    if (engine_id == "volc-translate")
        return std::make_unique<VolcProvider>(
            std::move(api_key), std::string(volc_translation_model), std::move(options));
    if (engine_id == "deepl")
        return std::make_unique<DeepLProvider>(std::move(api_key), std::move(options));
    // Reached when an engine is registered but has no branch above, so a new engine needs both a
    // registry entry and a branch here.
    return fail(unknown_engine(engine_id));
}

MtBuildResult build_mt(std::string_view engine_id, const AppConfig& config, KeyProvider& keys,
                       MtClientOptions options) {
    // Checked before the registry and key lookup, so the fused engine needs neither.
    if (engine_id == fused_mt_engine_id)
        return nullptr;
    auto spec = MtEngineSpec::find(engine_id);
    if (!spec)
        return fail(unknown_engine(engine_id));

    std::string api_key;
    if (spec->credential_key) {
        // A failed lookup returns its own error and stops here, before the endpoint is considered.
        auto resolved = resolve_api_key(config, engine_id, *spec->credential_key, keys);
        if (!resolved)
            return fail(std::move(resolved.error()));
        api_key = std::move(*resolved);
    }
    // A configured endpoint replaces any base_url the caller passed in; without one, the caller's
    // value stays.
    if (auto endpoint = endpoint_override(config, engine_id))
        options.base_url = std::move(*endpoint);
    return mt::build(engine_id, std::move(api_key), std::move(options));
}

} // namespace parlox
