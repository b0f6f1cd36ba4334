#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/config/credentials.hpp"
#include "parlox/util/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox {

// Where a key came from: the user may have to fix it there.
enum class KeyOrigin { ConfigFile, Vault };

// How a key is named to the user when a service refuses it (the key itself never is).
std::string_view describe(KeyOrigin origin);

struct ApiKey {
    std::string value;
    KeyOrigin origin = KeyOrigin::ConfigFile;

    bool operator==(const ApiKey&) const = default;
};

// One place a key may be kept: an engine's entry in config.json, and the vault account
// that stands in for it.
struct KeySource {
    std::string_view engine_id;
    std::string_view account;
};

// The one rule for every key: the sources are asked in order, and for each the key in
// config.json wins over the one in the vault (the console tells the user so). Nothing when
// no source has a key. A vault that cannot be read does not stop the search; when no key
// turns up its message is the answer, so a locked keyring is not taken for a missing key.
// No text ever holds a key.
Result<std::optional<ApiKey>> find_api_key(const AppConfig& config,
                                           std::span<const KeySource> sources, KeyProvider& keys);

// An engine's key by that rule, or the message saying where to put one.
Result<ApiKey> resolve_api_key(const AppConfig& config, std::string_view engine_id,
                               std::string_view account, KeyProvider& keys);

} // namespace parlox
