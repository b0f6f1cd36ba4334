/*
 * Guards access to stored keys and words the errors. Setting and reading both check the account
 * name before the store is called, and reading also turns a blank secret into no secret.
 */
#include "parlox/config/credentials.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>

namespace parlox {

CredentialError CredentialError::missing(std::string engine_name) {
    return {Kind::Missing, std::move(engine_name)};
}

CredentialError CredentialError::vault(std::string reason) {
    return {Kind::Vault, std::move(reason)};
}

std::string CredentialError::message() const {
    switch (m_kind) {
    case Kind::Missing:
        return fmt::format("尚未配置 {} 的 API Key", m_detail);
    case Kind::Vault:
        return fmt::format("凭据库访问失败：{}", m_detail);
    }
    // Reached only if the kind holds a value outside the cases above.
    return {};
}

namespace {

std::optional<CredentialError> rejected_account(std::string_view account) {
    // NUL is valid UTF-8, so it needs a test of its own.
    if (is_valid_utf8(account) && account.find('\0') == std::string_view::npos)
        return std::nullopt;
    return CredentialError::vault("账户名不是有效的 UTF-8 文本");
}

} // namespace

CredentialResult<void> KeyProvider::set_key(std::string_view account, std::string_view key) {
    if (auto rejected = rejected_account(account))
        return std::unexpected(std::move(*rejected));
    return store_secret(account, key);
}

CredentialResult<std::optional<std::string>> KeyProvider::read_key(std::string_view account) {
    if (auto rejected = rejected_account(account))
        return std::unexpected(std::move(*rejected));
    auto secret = load_secret(account);
    // Store errors and absent secrets pass through unchanged; only a secret that is present but
    // blank becomes nullopt.
    if (secret && *secret && is_blank(**secret))
        return std::nullopt;
    return secret;
}

} // namespace parlox
