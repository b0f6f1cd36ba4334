/*
 * Lists the translation engines and builds the provider for a chosen one. build_mt collects the
 * key, the endpoint and the model from the configuration and hands them to build, which checks
 * them against the engine's entry and calls its factory. The fused engine has no provider of its
 * own: both functions return a null pointer for it as a success, so callers must tell null from an
 * error.
 */
#include "parlox/mt/registry.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/config/key_lookup.hpp"
#include "parlox/mt/deepl.hpp"
#include "parlox/mt/openai_compatible.hpp"
#include "parlox/mt/qwen_mt.hpp"
#include "parlox/mt/volc.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace parlox::mt {

namespace {

// A provider, or why the engine's settings make none.
using Provider = MtBuildResult;

// The dedicated translation models first, then the general models, then the fallbacks.
constexpr std::array<MtEngineSpec, 6> table{{
    {"qwen-mt-plus", "Qwen-MT-Plus（阿里云百炼）",
     "专用翻译模型；92 语种；官方价 $0.259/$0.775 每百万 token", accounts::qwen_mt_plus,
     MtEngineKind::Model,
     [](std::string api_key, ClientOptions options) -> Provider {
         // The model name is fixed by the entry. The turbo entry makes the same class with another
         // name, so both follow the same request path.
         return std::make_unique<QwenMtProvider>(std::move(api_key), "qwen-mt-plus",
                                                 std::move(options));
     }},
    {"qwen-mt-turbo", "Qwen-MT-Turbo（阿里云百炼）", "专用翻译模型快速档；延迟更低",
     accounts::qwen_mt_turbo, MtEngineKind::Model,
     [](std::string api_key, ClientOptions options) -> Provider {
         return std::make_unique<QwenMtProvider>(std::move(api_key), "qwen-mt-turbo",
                                                 std::move(options));
     }},
    {"volc-translate", "豆包翻译 Doubao-Seed-Translation（火山方舟）",
     "专用翻译模型；28+ 语种；官方价 ¥1.20/¥3.60 每百万 token", accounts::volc_translate,
     MtEngineKind::Model,
     [](std::string api_key, ClientOptions options) -> Provider {
         return std::make_unique<VolcProvider>(
             std::move(api_key), std::string(volc_translation_model), std::move(options));
     }},
    {openai_compatible_engine_id, "OpenAI 兼容接口",
     "本机或自选云端的大模型服务；本机运行不计费、字句不出本机；endpoint 与 model 在 config.json "
     "填写，API Key 可选",
     accounts::openai_compatible, MtEngineKind::Model,
     [](std::string api_key, ClientOptions options) -> Provider {
         // Unlike the make_unique factories, this one can itself refuse the settings, which is why
         // a factory returns a result and not a bare pointer.
         return OpenAiCompatibleProvider::create(std::move(api_key), std::move(options));
     },
     KeyNeed::Optional},
    {"deepl", "DeepL（传统 NMT，降级链中间档）",
     "越南语 2025-06-24 上线；$25–27.50/M 字符；glossary 需账号预注册，术语走哨兵机制",
     accounts::deepl, MtEngineKind::Nmt,
     [](std::string api_key, ClientOptions options) -> Provider {
         return std::make_unique<DeepLProvider>(std::move(api_key), std::move(options));
     }},
    {fused_engine_id, "Soniox 融合模式（保底兜底）",
     "识别与翻译融合在一条流里；延迟最低，但质量不可测、不可选", std::nullopt, MtEngineKind::Fused,
     nullptr},
}};

std::string unknown_engine(std::string_view engine_id) {
    return fmt::format("未注册的 MT 引擎：{}", engine_id);
}

// A key the engine can do without, by the same rule as any key. A vault that cannot be read
// counts as holding none, so a server that needs no key works without a keyring.
std::string optional_api_key(const AppConfig& config, std::string_view engine_id,
                             std::string_view account, KeyProvider& keys) {
    // The lookup takes a list of sources; this one local serves as a list of one and only has to
    // live through the call.
    const KeySource source{engine_id, account};
    auto found = find_api_key(config, {&source, 1}, keys);
    // Two cases end here: the lookup failed, or it worked and found nothing. Both give an empty
    // key.
    if (!found || !*found)
        return {};
    return std::move((*found)->value);
}

} // namespace

// The span refers to a table with static lifetime, so it can be kept. Its order is the table's
// order.
std::span<const MtEngineSpec> engines() {
    return table;
}

// The id must match exactly, including case. The entry is returned as a copy.
std::optional<MtEngineSpec> MtEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(table, id, &MtEngineSpec::id);
    if (found == table.end())
        return std::nullopt;
    return *found;
}

MtBuildResult build(std::string_view engine_id, std::string api_key, ClientOptions options) {
    // Handled before the lookup because the fused entry is in the table without a credential or
    // factory and would fail the check below.
    if (engine_id == fused_engine_id)
        return nullptr;
    auto spec = MtEngineSpec::find(engine_id);
    if (!spec)
        return fail(unknown_engine(engine_id));
    // Also keeps a null factory from being called.
    if (!spec->credential_key || !spec->make)
        return fail(fmt::format("{} 不需要单独的 API Key", spec->label));
    // An engine whose key is optional goes on with a blank key and leaves the decision to its
    // factory.
    if (is_blank(api_key) && spec->key_need == KeyNeed::Required)
        return fail(CredentialError::missing(std::string(engine_id)).message());
    // The key is used exactly as given; the blank check above is only a check.
    return spec->make(std::move(api_key), std::move(options));
}

MtBuildResult build_mt(std::string_view engine_id, const AppConfig& config, KeyProvider& keys,
                       ClientOptions options) {
    if (engine_id == fused_engine_id)
        return nullptr;
    auto spec = MtEngineSpec::find(engine_id);
    if (!spec)
        return fail(unknown_engine(engine_id));

    std::string api_key;
    // Whether a missing key is an error depends on the entry: an optional one becomes an empty
    // string, while a required one stops here with the lookup's own error.
    if (spec->credential_key && spec->key_need == KeyNeed::Optional) {
        api_key = optional_api_key(config, engine_id, *spec->credential_key, keys);
    } else if (spec->credential_key) {
        auto resolved = resolve_api_key(config, engine_id, *spec->credential_key, keys);
        if (!resolved)
            return fail(std::move(resolved.error()));
        api_key = std::move(resolved->value);
    }
    // Configured values replace those the caller put in options, and absent ones leave them alone.
    // This has to happen before build, since the providers work out their URL when constructed.
    if (auto endpoint = endpoint_override(config, engine_id))
        options.endpoint.base_url = std::move(*endpoint);
    // The Qwen entries ignore this setting because their factories pass a fixed model name; the
    // OpenAI-compatible provider cannot be made without a model.
    if (auto model = config.extra(engine_id, model_extra))
        options.model = std::move(*model);
    return build(engine_id, std::move(api_key), std::move(options));
}

} // namespace parlox::mt
