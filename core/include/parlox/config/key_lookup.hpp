#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/util/result.hpp"

#include <string>
#include <string_view>

namespace parlox {

// An engine's API key: the one in config.json wins, then the one stored in the vault under
// the engine's account. A vault that cannot be read is reported with its own message
// rather than as a missing key, so the user is not sent to edit config.json for a locked
// keyring. The error text never holds a key.
Result<std::string> resolve_api_key(const AppConfig& config, std::string_view engine_id,
                                    std::string_view account, KeyProvider& keys);

} // namespace parlox
