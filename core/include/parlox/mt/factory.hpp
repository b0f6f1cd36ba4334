#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/mt/client_options.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/util/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace parlox {

// A translation provider ready to use, or null when the engine needs none (the fused
// engine, whose translations come with the recognition).
using MtBuildResult = Result<std::unique_ptr<TranslationProvider>>;

namespace mt {

// Makes the provider of an engine with the user's key, which it keeps exactly as given.
// Nothing is sent until the first translation.
MtBuildResult build(std::string_view engine_id, std::string api_key, MtClientOptions options = {});

} // namespace mt

// The translator of a session: the key comes from config.json or the vault, and the
// engine's "endpoint" extra, when set, replaces the base URL of the options.
MtBuildResult build_mt(std::string_view engine_id, const AppConfig& config, KeyProvider& keys,
                       MtClientOptions options = {});

} // namespace parlox
