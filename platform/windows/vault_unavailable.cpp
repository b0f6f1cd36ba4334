// Windows has no credential vault backend yet: keys come from config.json alone.

#include "parlox/config/credentials.hpp"

namespace parlox {

namespace {

constexpr std::string_view unavailable = "Windows 凭据管理器尚不可用";

} // namespace

CredentialResult<void> LocalKeyProvider::store_secret(std::string_view, std::string_view) {
    return std::unexpected(CredentialError::vault(std::string(unavailable)));
}

CredentialResult<std::optional<std::string>> LocalKeyProvider::load_secret(std::string_view) {
    return std::unexpected(CredentialError::vault(std::string(unavailable)));
}

} // namespace parlox
