/*
 * Checks how MiniMax settings are turned into a key, a host, an account URL and a speech session.
 * Each table feeds a small JSON configuration, and for keys an in-memory vault as well, to one
 * function and compares the value or the exact message shown to the user. The last test goes
 * through speech_session(), which depends on the voice ID, host and key rules together, so it
 * breaks one of them at a time.
 */
#include "parlox/voice/minimax.hpp"

#include "support/memory_keys.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>

namespace parlox::voice {
namespace {

using parlox::test::error_of;

AppConfig config_of(std::string_view json) {
    auto config = AppConfig::from_json(json);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The empty configuration below lets the test go on after the
    // failure is recorded.
    EXPECT_TRUE(config.has_value()) << config.error();
    return config.value_or(AppConfig{});
}

std::string with_host_extra(std::string_view host) {
    return R"({"credentials": {"minimax-speech": {"host": ")" + std::string(host) + R"("}}})";
}

constexpr std::string_view speech_vault = "ZMV/tts/minimax/api_key";
constexpr std::string_view clone_vault = "ZMV/tts/minimax-clone/api_key";

// Turns a missing key into text, so found and missing keys fit in the same table column.
std::string key_of(const Result<ApiKey>& key) {
    return key ? key->value : "<none>";
}

// The file's key comes before the vault's, as for every other key; each purpose asks for
// its own key first.
TEST(Credential, EachPurposeTriesItsOwnKeysFirst) {
    // The search goes through a purpose's own key in the file, then its own key in the vault, and
    // only then the other purpose's key. With "v-clone" in the vault and "cfg-speech" in the file,
    // cloning gets "v-clone"; with only a speech key stored, cloning gets that one. Values are
    // trimmed, so " c " gives "c" and a blank entry counts as missing.
    auto both = config_of(R"({"credentials": {"minimax-speech": {"apiKey": "cfg-speech"},
                                               "minimax-clone": {"apiKey": "cfg-clone"}}})");
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> vault;
        AppConfig config;
        std::string speech;
        std::string clone;
    };
    const Case cases[] = {
        {"both vault keys",
         {{std::string(speech_vault), "v-speech"}, {std::string(clone_vault), "v-clone"}},
         {},
         "v-speech",
         "v-clone"},
        {"the file before the vault",
         {{std::string(speech_vault), "v-speech"}, {std::string(clone_vault), "v-clone"}},
         both,
         "cfg-speech",
         "cfg-clone"},
        {"a purpose's own key in the vault before the other's in the file",
         {{std::string(clone_vault), "v-clone"}},
         config_of(R"({"credentials": {"minimax-speech": {"apiKey": "cfg-speech"}}})"),
         "cfg-speech",
         "v-clone"},
        {"only the file", {}, both, "cfg-speech", "cfg-clone"},
        {"only the speech key in the vault",
         {{std::string(speech_vault), "v-speech"}},
         {},
         "v-speech",
         "v-speech"},
        {"only the clone key in the file",
         {},
         config_of(R"({"credentials": {"minimax-clone": {"apiKey": " c "}}})"),
         "c",
         "c"},
        {"blank entries count as none",
         {{std::string(speech_vault), "  "}},
         config_of(R"({"credentials": {"minimax-speech": {"apiKey": " "}}})"),
         "<none>",
         "<none>"},
    };
    for (const auto& c : cases) {
        // A new vault for every case, so entries of one row cannot answer for another.
        parlox::test::MemoryKeys keys;
        keys.entries = c.vault;
        EXPECT_EQ(key_of(credential(c.config, keys, Purpose::Speech)), c.speech) << c.what;
        EXPECT_EQ(key_of(credential(c.config, keys, Purpose::Clone)), c.clone) << c.what;
    }
}

TEST(Credential, NamesTheMissingKeyOrTheVaultsFailure) {
    parlox::test::MemoryKeys keys;
    // The message names the key of the purpose that was asked for, although either key would have
    // served.
    EXPECT_EQ(error_of(credential({}, keys, Purpose::Speech)), "请先保存 MiniMax 合成 API Key");
    EXPECT_EQ(error_of(credential({}, keys, Purpose::Clone)), "请先保存 MiniMax 按量付费 API Key");

    // A failing vault is reported as such; telling the user to save a key would send them the
    // wrong way.
    keys.broken = "密钥环已锁定，请先解锁";
    EXPECT_EQ(error_of(credential({}, keys, Purpose::Clone)),
              "凭据库访问失败：密钥环已锁定，请先解锁");
    // A broken vault does not hide a key in the file.
    auto config = config_of(R"({"credentials": {"minimax-speech": {"apiKey": "k"}}})");
    // Cloning has no key of its own in the file and the vault cannot be read, yet the search goes
    // on to the speech key in the file.
    EXPECT_EQ(key_of(credential(config, keys, Purpose::Clone)), "k");
}

TEST(ProviderHost, IsTheMainHostOrAnExactOfficialOne) {
    struct Case {
        // nullptr leaves the host out of the configuration altogether, while "   " is a host that
        // is there but blank. Both give the main host.
        const char* host_extra;
        std::string expected;
    };
    // Surrounding blanks are trimmed, and then the whole name must match exactly: another letter
    // case, a different ending or an added port is refused.
    const Case cases[] = {
        {nullptr, "api.minimaxi.com"},
        {"   ", "api.minimaxi.com"},
        {"api-bj.minimaxi.com", "api-bj.minimaxi.com"},
        {" api.minimax.io ", "api.minimax.io"},
        {"api.minimax.chat", "api.minimax.chat"},
        {"API.MINIMAXI.COM", "<error>"},
        {"api.minimaxi.chat", "<error>"},
        {"evil.example.com", "<error>"},
        {"api.minimaxi.com:443", "<error>"},
    };
    for (const auto& c : cases) {
        auto json = c.host_extra ? with_host_extra(c.host_extra) : std::string("{}");
        auto host = provider_host(config_of(json));
        // Rows that expect an error all have a host, so host_extra is never null where it is
        // streamed as it stands.
        if (c.expected == "<error>")
            EXPECT_EQ(error_of(host), "MiniMax host 必须是官方 API 域名") << c.host_extra;
        else
            EXPECT_EQ(host.value_or(""), c.expected) << (c.host_extra ? c.host_extra : "none");
    }
}

TEST(AccountBaseUrl, FollowsTheSpeechEndpoint) {
    struct Case {
        const char* credentials;
        std::string expected;
    };
    const Case cases[] = {
        {"{}", "https://api.minimaxi.com"},
        {R"({"minimax-speech": {"host": "api.minimax.io"}})", "https://api.minimax.io"},
        {R"({"minimax-speech": {"endpoint": "ws://127.0.0.1:8080/"}})", "http://127.0.0.1:8080"},
        {R"({"minimax-speech": {"endpoint": "wss://speech.example.com/minimax"}})",
         "https://speech.example.com/minimax"},
        {R"({"minimax-speech": {"endpoint": "https://127.0.0.1:9"}})", "https://127.0.0.1:9"},
        {R"({"minimax-speech": {"host": "bad", "endpoint": "ws://127.0.0.1:1"}})", "<error>"},
    };
    for (const auto& c : cases) {
        auto url =
            account_base_url(config_of(std::string(R"({"credentials": )") + c.credentials + "}"));
        EXPECT_EQ(url.value_or("<error>"), c.expected) << c.credentials;
    }
}

TEST(SpeechSession, RefusesBadVoicesHostsAndMissingKeys) {
    parlox::test::MemoryKeys keys;
    auto config = config_of(R"({"credentials": {"minimax-speech": {"apiKey": "k"}}})");
    // The key is present and the host is the default, so the voice ID alone causes the error.
    EXPECT_EQ(error_of(speech_session(config, keys, "minimax:bad!", "en")), "MiniMax 音色 ID 无效");
    // Carries a key, so the refusal can only come from the upper-case letters in the host.
    auto upper_case_host = config_of(
        R"({"credentials": {"minimax-speech": {"apiKey": "k", "host": "API.minimax.io"}}})");
    EXPECT_EQ(error_of(speech_session(upper_case_host, keys, "abc", "en")),
              "MiniMax host 必须是官方 API 域名");
    EXPECT_EQ(error_of(speech_session({}, keys, "abc", "en")), "请先保存 MiniMax 合成 API Key");

    auto session = speech_session(config, keys, "minimax:abc", "en");
    ASSERT_TRUE(session.has_value()) << session.error();
    // This is the engine's ID and not that of the voice passed in.
    EXPECT_EQ((*session)->id(), "minimax");
}

} // namespace
} // namespace parlox::voice
