#include "parlox/config/credentials.hpp"

#include "support/memory_keys.hpp"

#include <gtest/gtest.h>

#include <map>

namespace parlox {
namespace {

TEST(CredentialError, DisplayTexts) {
    EXPECT_EQ(CredentialError::missing("deepl").message(), "尚未配置 deepl 的 API Key");
    EXPECT_EQ(CredentialError::vault("locked").message(), "凭据库访问失败：locked");
    EXPECT_EQ(CredentialError::vault("x").kind(), CredentialError::Kind::Vault);
}

TEST(KeyProvider, BlankAndMissingEntriesReadAsNothing) {
    test::MemoryKeys store;
    struct Case {
        std::string stored;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"  sk-1 ", "  sk-1 "}, // returned as stored, spaces and all
        {"   ", std::nullopt},  {"\t\n", std::nullopt}, {"\u3000", std::nullopt},
        {"", std::nullopt},     {"\xff ", "\xff "}, // bytes that are not text still count as a key
    };
    // The same account is rewritten for each row, so a blank row also shows that the earlier key
    // is gone. Storing a blank succeeds; it is the read that turns it into nothing.
    for (const auto& c : cases) {
        ASSERT_TRUE(store.set_key("ZMV/mt/deepl/api_key", c.stored).has_value());
        EXPECT_EQ(store.read_key("ZMV/mt/deepl/api_key").value(), c.read) << "[" << c.stored << "]";
    }
    // An account that was never written is a success holding nullopt, not an error.
    EXPECT_EQ(store.read_key("ZMV/cartesia/api_key").value(), std::nullopt);
}

// No vault can carry such a name (D-Bus takes only UTF-8 without NULs), so no backend is
// asked about it.
TEST(KeyProvider, RefusesAccountNamesThatAreNoText) {
    using namespace std::string_view_literals;
    for (auto account : {"ZMV/\xff/api_key"sv, "ZMV/a\0b"sv}) {
        test::MemoryKeys store;
        const auto refused = std::unexpected(CredentialError::vault("账户名不是有效的 UTF-8 文本"));
        EXPECT_EQ(store.read_key(account), refused);
        EXPECT_EQ(store.set_key(account, "k"), refused);
        EXPECT_EQ(store.reads, 0);
        EXPECT_TRUE(store.entries.empty());
    }
}

TEST(KeyProvider, VaultFailuresPassThrough) {
    test::MemoryKeys store;
    store.broken = "no service";
    EXPECT_EQ(store.set_key("a", "k"), std::unexpected(CredentialError::vault("no service")));
    EXPECT_EQ(store.read_key("a"), std::unexpected(CredentialError::vault("no service")));
}

} // namespace
} // namespace parlox
