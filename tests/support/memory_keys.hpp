/*
 * Stands in for a key store in tests: the overrides that KeyProvider calls work on public fields,
 * so a test can fill or inspect the entries and switch failure on or off.
 */
#pragma once

#include "parlox/config/credentials.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parlox::test {

// Keys in memory; `broken` makes every call fail like a locked vault.
class MemoryKeys final : public KeyProvider {
public:
    // The transparent comparison lets find() take a string_view directly.
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<std::string> broken;
    int reads = 0;

protected:
    CredentialResult<void> store_secret(std::string_view account,
                                        std::string_view secret) override {
        if (broken)
            return std::unexpected(CredentialError::vault(*broken));
        entries.insert_or_assign(std::string(account), std::string(secret));
        return {};
    }
    CredentialResult<std::optional<std::string>> load_secret(std::string_view account) override {
        // Counted before the check for failure, so failed loads count too.
        ++reads;
        if (broken)
            return std::unexpected(CredentialError::vault(*broken));
        auto entry = entries.find(account);
        if (entry == entries.end())
            return std::nullopt;
        return entry->second;
    }
};

} // namespace parlox::test
