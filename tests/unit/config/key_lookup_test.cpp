/*
 * Checks where an API key is looked for: first the configuration, then the vault, with one source
 * or several in a row. Each case fills an AppConfig and an in-memory vault, runs the lookup and
 * compares the whole result, so error texts count as much as keys. The vault double can be made to
 * fail and counts its reads, which shows when the lookup leaves it alone.
 */
#include "parlox/config/key_lookup.hpp"

#include "support/memory_keys.hpp"

#include <gtest/gtest.h>

#include <map>

namespace parlox {
namespace {

TEST(ResolveApiKey, ConfigurationFirstThenVaultThenTheMissingKeyMessage) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> configured; // engine -> apiKey
        std::map<std::string, std::string, std::less<>> vault;
        // When set, each vault read fails with this text; when empty, the vault answers from its
        // entries.
        std::optional<std::string> broken;
        std::string engine;
        std::string account;
        // Holds either the key with its origin or the exact failure, so a changed message breaks
        // the case too.
        Result<ApiKey> expected;
    };
    const Case cases[] = {
        {"configuration wins, trimmed",
         {{"deepl", "  dl-cfg "}},
         {{"ZMV/mt/deepl/api_key", "dl-vault"}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         ApiKey{"dl-cfg", KeyOrigin::ConfigFile}},
        {"vault key as stored",
         {},
         {{"ZMV/mt/deepl/api_key", " dl-vault "}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         ApiKey{" dl-vault ", KeyOrigin::Vault}},
        {"blank configuration key falls through to the vault",
         {{"deepl", "   "}},
         {{"ZMV/mt/deepl/api_key", "dl-vault"}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         ApiKey{"dl-vault", KeyOrigin::Vault}},
        {"fun-asr borrows the qwen-mt-plus key of the configuration",
         {{"qwen-mt-plus", "sk-dash"}},
         {},
         {},
         "fun-asr",
         "ZMV/stt/fun-asr/api_key",
         ApiKey{"sk-dash", KeyOrigin::ConfigFile}},
        {"nothing anywhere",
         {},
         {{"ZMV/mt/deepl/api_key", "  "}},
         {},
         "volc-translate",
         "ZMV/mt/volc-translate/api_key",
         fail("尚未配置 volc-translate 的 API Key —— 请在 config.json 的 "
              "credentials.volc-translate.apiKey 填写")},
        {"vault failure keeps its own message",
         {},
         {},
         "密钥环已锁定，请先解锁",
         "deepl",
         "ZMV/mt/deepl/api_key",
         fail("凭据库访问失败：密钥环已锁定，请先解锁")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config;
        for (const auto& [engine, key] : c.configured)
            config.credentials[engine].api_key = key;
        test::MemoryKeys keys;
        keys.entries = c.vault;
        keys.broken = c.broken;
        EXPECT_EQ(resolve_api_key(config, c.engine, c.account, keys), c.expected);
    }
}

TEST(ResolveApiKey, VaultIsNotAskedWhenTheConfigurationHasTheKey) {
    AppConfig config;
    config.credentials["soniox"].api_key = "sx";
    test::MemoryKeys keys;
    // If the lookup did touch the vault, this failure would come back and value() would throw. The
    // read count below also catches a lookup that asked and then dropped the error.
    keys.broken = "unreachable";
    EXPECT_EQ(resolve_api_key(config, "soniox", "ZMV/soniox/api_key", keys).value().value, "sx");
    EXPECT_EQ(keys.reads, 0);
}

// Several sources, as for a key that may stand in for another: each source's file key
// comes before its vault key, and the sources go in order.
TEST(FindApiKey, EachSourceFileFirstThenTheNext) {
    // The first name of each pair is looked up in the configuration, the second is the vault
    // account.
    const KeySource sources[] = {{"first", "ZMV/first"}, {"second", "ZMV/second"}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> configured;
        std::map<std::string, std::string, std::less<>> vault;
        std::optional<ApiKey> expected;
    };
    const Case cases[] = {
        {"the file beats the vault", {{"first", "f1"}}, {{"ZMV/first", "v1"}}, ApiKey{"f1"}},
        {"the first source's vault beats the second's file",
         {{"second", "f2"}},
         {{"ZMV/first", "v1"}},
         ApiKey{"v1", KeyOrigin::Vault}},
        {"the second source stands in", {}, {{"ZMV/second", "v2"}}, ApiKey{"v2", KeyOrigin::Vault}},
        {"none anywhere", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config;
        for (const auto& [engine, key] : c.configured)
            config.credentials[engine].api_key = key;
        test::MemoryKeys keys;
        keys.entries = c.vault;
        auto found = find_api_key(config, sources, keys);
        // Finding no key is a success that holds an empty optional; only an unreadable vault is an
        // error. The check has to stop the test here, since the next line dereferences the result.
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(*found, c.expected);
    }

    // A vault that cannot be read hides no key in the file, and is the answer otherwise.
    AppConfig config;
    // Only the second source has a file key, so the search meets the failing vault of the first
    // source before it. It must go on and still return "f2".
    config.credentials["second"].api_key = "f2";
    test::MemoryKeys broken;
    broken.broken = "locked";
    EXPECT_EQ(find_api_key(config, sources, broken).value(), std::optional(ApiKey{"f2"}));
    // With no file key to fall back on, the vault's failure is reported instead of "no key", so a
    // locked vault is not mistaken for an empty one.
    EXPECT_EQ(find_api_key(AppConfig{}, sources, broken), fail("凭据库访问失败：locked"));
}

} // namespace
} // namespace parlox
