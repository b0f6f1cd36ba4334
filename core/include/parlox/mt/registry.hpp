#pragma once

#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/util/result.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox {
struct AppConfig;
class KeyProvider;
} // namespace parlox

namespace parlox::mt {

// Whether an engine can work without the user's key: a server on the user's own machine
// needs none.
enum class KeyNeed { Required, Optional };

// One translation engine the user can choose, with the constructor of its provider.
struct MtEngineSpec {
    std::string_view id;
    std::string_view label;
    std::string_view notes;
    std::optional<std::string_view> credential_key; // none for the fused engine
    MtEngineKind kind;
    // A provider with the user's key, exactly as given, or why the options make none;
    // none for the fused engine. Nothing is sent until the first translation.
    Result<std::unique_ptr<TranslationProvider>> (*make)(std::string api_key,
                                                         ClientOptions options);
    KeyNeed key_need = KeyNeed::Required;

    // Exact lookup: same bytes, no trimming or case folding.
    static std::optional<MtEngineSpec> find(std::string_view id);
};

// Every engine, in the order lists show them.
std::span<const MtEngineSpec> engines();

// The id of the engine whose translations come from the recognition stream.
inline constexpr std::string_view fused_engine_id = "soniox-fused";

// A translation provider ready to use, or null when the engine needs none (the fused
// engine, whose translations come with the recognition).
using MtBuildResult = Result<std::unique_ptr<TranslationProvider>>;

// Makes the provider of an engine with the user's key. Fails for an unknown engine, the
// fused engine's key, a blank key where the engine needs one, or options the engine cannot
// work with.
MtBuildResult build(std::string_view engine_id, std::string api_key, ClientOptions options = {});

// The extra of an engine's entry in config.json that names the model, for an engine that
// serves whichever one the user names.
inline constexpr std::string_view model_extra = "model";

// The translator of a session: the key comes from config.json or the vault (an engine that
// can do without one goes without when neither has it), the engine's "endpoint" extra,
// when set, replaces the base address of the options, and its "model" extra the model.
MtBuildResult build_mt(std::string_view engine_id, const AppConfig& config, KeyProvider& keys,
                       ClientOptions options = {});

} // namespace parlox::mt
