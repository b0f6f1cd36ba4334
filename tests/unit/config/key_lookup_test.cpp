/*
 * Checks where resolve_api_key takes a key from: the configuration first, then the vault account,
 * and otherwise an error telling the user what to fill in. A table covers the outcomes, and a
 * separate test shows that a configured key leaves the vault untouched.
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
        std::optional<std::string> broken;
        std::string engine;
        std::string account;
        Result<std::string> expected;
    };
    // Only the configuration key is trimmed; " dl-vault " comes back with its spaces. In the
    // "nothing anywhere" row the blank vault entry belongs to deepl, so the account asked for has
    // no entry at all. A broken vault must not be reported as a missing key.
    const Case cases[] = {
        {"configuration wins, trimmed",
         {{"deepl", "  dl-cfg "}},
         {{"ZMV/mt/deepl/api_key", "dl-vault"}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         "dl-cfg"},
        {"vault key as stored",
         {},
         {{"ZMV/mt/deepl/api_key", " dl-vault "}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         " dl-vault "},
        {"blank configuration key falls through to the vault",
         {{"deepl", "   "}},
         {{"ZMV/mt/deepl/api_key", "dl-vault"}},
         {},
         "deepl",
         "ZMV/mt/deepl/api_key",
         "dl-vault"},
        {"fun-asr borrows the qwen-mt-plus key of the configuration",
         {{"qwen-mt-plus", "sk-dash"}},
         {},
         {},
         "fun-asr",
         "ZMV/stt/fun-asr/api_key",
         "sk-dash"},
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
        // Keys are set directly, without the JSON parser, so the trimming seen here happens at
        // lookup.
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
    // If the vault were asked, this failure would replace the expected key; the read count then
    // confirms that no read took place.
    keys.broken = "unreachable";
    EXPECT_EQ(resolve_api_key(config, "soniox", "ZMV/soniox/api_key", keys), "sx");
    EXPECT_EQ(keys.reads, 0);
}

} // namespace
} // namespace parlox
