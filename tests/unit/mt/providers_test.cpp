/*
 * Checks the translation providers without a network: the request bodies they build, how they read
 * replies handed to them, and how they are created from an engine id, a key and settings. Request
 * and reply tests call the providers directly, while the factory tests go through build, which is
 * given the key, or build_mt, which looks for it in the configuration and the vault. Errors are
 * compared word for word, because they are what tells the user which setting to mend. One rule
 * runs through several tests: a key must appear neither in an error message nor on an unencrypted
 * connection to another machine.
 */
#include "parlox/config/app_config.hpp"
#include "parlox/mt/deepl.hpp"
#include "parlox/mt/openai_compatible.hpp"
#include "parlox/mt/qwen_mt.hpp"
#include "parlox/mt/registry.hpp"
#include "parlox/mt/volc.hpp"
#include "parlox/util/text.hpp"

#include "support/memory_keys.hpp"

#include <gtest/gtest.h>

#include <map>

namespace parlox::mt {
namespace {

// Outer blanks are trimmed and the case is raised, but a regional code such as en-US is refused
// rather than cut down to EN. A well-formed code that is not on the list, such as hi, is refused
// too.
TEST(DeepLTargetLang, TrimsUpperCasesAndAcceptsOnlyDeepLTargets) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"en", "EN"},
        {" de ", "DE"},
        {"Zh", "ZH"},
        {"vi", "VI"},
        {"nb", "NB"},
        {"\tuk\n", "UK"},
        {"zh-CN", std::nullopt},
        {"en-US", std::nullopt},
        {"pt-BR", std::nullopt},
        {"vi_VN", std::nullopt},
        {"zh-Hans", std::nullopt},
        {"", std::nullopt},
        {"e n", std::nullopt},
        {"hi", std::nullopt},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(deepl_target_lang(code), expected) << "[" << code << "]";
}

// Text with what JSON must escape, what it must not touch, and a placeholder.
constexpr std::string_view tricky_text = "他说\"你好\"\n⟦0⟧ a/b\\c\t";
// As a raw string, this is the text exactly as it must appear inside the JSON. Quotes, the line
// break, the backslash and the tab are escaped, while the slash, the Chinese characters and the
// placeholder brackets stay as they are.
constexpr std::string_view tricky_json = R"(他说\"你好\"\n⟦0⟧ a/b\\c\t)";

// The bodies are compared as whole strings, so a blank, a changed key order or an extra field
// fails the test. The keys stand in alphabetical order at every level, for example content before
// role and messages before model.
TEST(RequestBodies, AreCompactWithTheirKeysInOrder) {
    EXPECT_EQ(DeepLProvider::build_request_body(tricky_text, "VI"),
              std::string(R"({"target_lang":"VI","text":[")") + std::string(tricky_json) + "\"]}");
    EXPECT_EQ(
        QwenMtProvider::build_request_body("qwen-mt-plus", "Chinese", "Vietnamese", tricky_text),
        std::string(R"({"messages":[{"content":")") + std::string(tricky_json) +
            R"(","role":"user"}],"model":"qwen-mt-plus",)"
            R"("translation_options":{"source_lang":"Chinese","target_lang":"Vietnamese"}})");
    EXPECT_EQ(
        VolcProvider::build_request_body("doubao-seed-translation-250915", "zh", "vi", tricky_text),
        std::string(R"({"input":[{"content":[{"text":")") + std::string(tricky_json) +
            R"(","translation_options":{"source_language":"zh","target_language":"vi"},)"
            R"("type":"input_text"}],"role":"user"}],"model":"doubao-seed-translation-250915"})");
    // The system message is put into the expected body unescaped, so this comparison also relies
    // on its wording having no quotes, backslashes or line breaks.
    EXPECT_EQ(OpenAiCompatibleProvider::build_request_body("qwen2.5:7b", "Chinese", "Vietnamese",
                                                           tricky_text),
              R"({"messages":[{"content":")" +
                  OpenAiCompatibleProvider::system_prompt("Chinese", "Vietnamese") +
                  R"(","role":"system"},{"content":")" + std::string(tricky_json) +
                  R"(","role":"user"}],"model":"qwen2.5:7b","stream":false,"temperature":0})");
}

// A general model is told what to do with the sentence; the wording is its whole contract.
TEST(RequestBodies, TheSystemMessageNamesBothLanguagesAndKeepsPlaceholders) {
    // The second language is a bare code on purpose: the prompt must carry whatever name it is
    // given, unchanged.
    auto prompt = OpenAiCompatibleProvider::system_prompt("Chinese", "pt-BR");
    for (std::string_view part : {"from Chinese to pt-BR.", "Do not answer it", "translation only",
                                  "Markers such as ⟦0⟧ are placeholders"})
        EXPECT_NE(prompt.find(part), std::string::npos) << part;
}

TEST(RequestBodies, TextThatIsNotUtf8IsReplacedRatherThanThrown) {
    // The byte 0xFF can never occur in UTF-8 and becomes the replacement character, EF BF BD. The
    // literals are split before the b because it would otherwise be read as another digit of the
    // hexadecimal escape.
    EXPECT_EQ(DeepLProvider::build_request_body("a\xff"
                                                "b",
                                                "EN"),
              "{\"target_lang\":\"EN\",\"text\":[\"a\xEF\xBF\xBD"
              "b\"]}");
}

// A server or proxy that echoes the request puts the key in its refusal; the refusal is
// quoted, so the key must be masked there, as must control characters and broken UTF-8.
TEST(Replies, ARefusalIsQuotedWithoutTheKey) {
    const std::string key = "sk-secret-1";
    DeepLProvider deepl(key);
    QwenMtProvider qwen(key, "qwen-mt-turbo");
    VolcProvider volc(key, "doubao-seed-translation");
    auto openai = OpenAiCompatibleProvider::create(
        key, {.endpoint = {"https://llm.example/v1"}, .model = "qwen2.5:7b"});
    ASSERT_TRUE(openai) << openai.error();
    // One refusal is given to all four providers, with the key in both the reason and the body, so
    // that neither path can leak it.
    HttpResponse refusal;
    refusal.status = 456;
    // The control character 0x07 should come out as a blank and the broken byte 0xFF as the
    // replacement character, which explains the odd end of the expected reason.
    refusal.reason = "Echo " + key + "\x07\xff";
    refusal.body = R"({"Authorization":"Bearer )" + key + R"("}   )" + std::string(200, 'x');
    // The key is masked before the body is cut. The masked beginning, with its three blanks, is 33
    // characters long, which leaves 150 - 33 = 117 of the 200 x. Cutting first would give a
    // different count and could leave part of a key that no longer matches the mask.
    const std::string expected = "翻译请求失败：HTTP 456 Echo *** \xef\xbf\xbd: "
                                 R"({"Authorization":"Bearer ***"}   )" +
                                 std::string(117, 'x'); // cut at 150 characters
    const std::pair<std::string_view, TranslationOutcome> outcomes[] = {
        {"deepl", deepl.read_response(refusal)},
        {"qwen", qwen.read_response(refusal)},
        {"volc", volc.read_response(refusal)},
        {"openai", (*openai)->read_response(refusal)},
    };
    // The wording does not depend on the provider, so one expected message serves for the four of
    // them.
    for (const auto& [name, outcome] : outcomes) {
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error().message(), expected) << name;
    }
}

// The reader refuses what would exhaust the stack later, and never quotes the reply.
TEST(Replies, AnAnswerThatIsNotJsonIsNamedWithoutQuotingIt) {
    HttpResponse answer;
    answer.status = 200;
    // The brackets are balanced, so the depth alone, 100000 levels against a limit of 64, is the
    // reason for the refusal.
    answer.body = std::string(100'000, '[') + std::string(100'000, ']');
    auto outcome = DeepLProvider("k").read_response(answer);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "翻译请求失败：响应不是合法 JSON：the document nests deeper than 64 levels");
    // The reply breaks off at a byte that is not valid UTF-8. An error that quoted the reply would
    // carry this byte along, so searching for it shows whether anything was quoted.
    answer.body = "{\"translations\": \xb9";
    outcome = DeepLProvider("k").read_response(answer);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message().find("\xb9"), std::string::npos);
}

TEST(OpenAiCompatibleReplies, AReasoningModelsThinkingIsNotTheTranslation) {
    // Only a think block at the very start, after optional blanks, is removed. One that comes
    // later belongs to the answer, and a tag that merely begins with the same letters is not a
    // match. A block that is never closed means that the answer never came, so nothing is left.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<think>\nZh to vi.\n</think>\n\nXin chào", "\n\nXin chào"},
        {" \n<think></think>Xin chào", "Xin chào"},
        {"<think>one</think>Xin <think>two</think>", "Xin <think>two</think>"},
        {"<think>cut off before the answer", ""},
        {"Xin chào <think>no</think>", "Xin chào <think>no</think>"},
        {"<thinking>Xin chào</thinking>", "<thinking>Xin chào</thinking>"},
    };
    for (const auto& [content, answer] : cases)
        EXPECT_EQ(without_reasoning(content), answer) << content;

    auto provider =
        OpenAiCompatibleProvider::create("", {.endpoint = {"http://127.0.0.1:1/v1"}, .model = "m"});
    ASSERT_TRUE(provider) << provider.error();
    HttpResponse answer;
    answer.status = 200;
    // Removing the block leaves a line break and blanks around the text; reading the reply trims
    // them as well.
    answer.body = R"({"choices":[{"message":{"content":"<think>hmm</think>\n Xin chào "}}]})";
    EXPECT_EQ((*provider)->read_response(answer)->text, "Xin chào");
    // With the thinking cut off, the remaining text is empty. That has to be an error, or the user
    // would get a blank translation or the model's thoughts.
    answer.body = R"({"choices":[{"message":{"content":"<think>hmm, still thinking"}}]})";
    EXPECT_EQ((*provider)->read_response(answer).error(), TranslationError::empty_response());
}

// The address and the model are required; a key may be left out, and one that exists is
// never sent as plain http to another machine.
TEST(OpenAiCompatibleSettings, AreCheckedBeforeAnythingIsSent) {
    const std::string no_endpoint = "尚未配置 openai-compatible 的服务地址 —— 请在 config.json 的 "
                                    "credentials.openai-compatible.endpoint 填写，例如 "
                                    "http://127.0.0.1:11434/v1";
    const std::string no_model = "尚未配置 openai-compatible 的模型 —— 请在 config.json 的 "
                                 "credentials.openai-compatible.model 填写";
    const std::string plain_key = "API Key 不会以明文 http 发往其他机器：请把 "
                                  "credentials.openai-compatible.endpoint 改为 https 地址，或去掉 "
                                  "openai-compatible 的 API Key";
    struct Case {
        std::string key;
        std::string endpoint;
        std::string model;
        std::string error; // empty: built
        // Whether the provider will send a key at all, which must be false for a blank one.
        bool sends_key = false;
    };
    const Case cases[] = {
        {"", "http://127.0.0.1:11434/v1", "qwen2.5:7b", "", false},
        {"  ", "http://192.168.1.20:8080/v1", "qwen2.5:7b", "", false},
        {"sk-1", "http://localhost:11434/v1", "qwen2.5:7b", "", true},
        {"sk-1", "http://[::1]:8080/v1", "m", "", true},
        {"sk-1", "https://llm.example.com/v1", "m", "", true},
        {"sk-1", "http://192.168.1.20:8080/v1", "m", plain_key},
        {"sk-1", "http://127.0.0.1.example.com/v1", "m", plain_key},
        {"", "", "m", no_endpoint},
        {"", " ", "m", no_endpoint},
        {"", "http://127.0.0.1:11434/v1", "", no_model},
        {"", "http://127.0.0.1:11434/v1", " \t", no_model},
        {"", "127.0.0.1:11434/v1", "m", "openai-compatible 的服务地址无效：URL has no scheme"},
        {"", "ws://127.0.0.1:11434/v1", "m",
         "openai-compatible 的服务地址须以 http:// 或 https:// 开头"},
        {"sk-1", "http://user:secret@[::1/v1", "m",
         "openai-compatible 的服务地址无效：URL has a malformed IPv6 host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.key + "] " + c.endpoint + " [" + c.model + "]");
        auto built =
            build("openai-compatible", c.key, {.endpoint = {c.endpoint}, .model = c.model});
        if (!c.error.empty()) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.error);
            continue;
        }
        ASSERT_TRUE(built.has_value()) << built.error();
        // The factory returns the general provider type; the model and the key question exist only
        // on the concrete one.
        auto* provider = dynamic_cast<OpenAiCompatibleProvider*>(built->get());
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->id(), "openai-compatible");
        // The model is stored without outer blanks, the same trimming that turns a model of only
        // blanks into a missing one.
        EXPECT_EQ(provider->model(), trim(c.model));
        EXPECT_EQ(provider->sends_key(), c.sends_key);
    }
}

// Three outcomes have to be told apart: a provider, an error, and a success that holds no
// provider. The last is for soniox-fused, which needs no separate translator and therefore no key.
TEST(MtFactory, BuildsEachEngineOrSaysWhyNot) {
    struct Case {
        std::string id;
        std::string key;
        std::string provider_id; // empty: no provider
        std::string model;
        std::string error;
    };
    // For the Qwen engines the id is also the model name, while volc-translate stands for a
    // differently named model. A key of blanks is treated as missing, including the wide blank
    // U+3000 that Chinese input methods produce. Ids are not trimmed, so the error repeats the
    // leading blank.
    const Case cases[] = {
        {"qwen-mt-plus", "sk-1", "qwen-mt", "qwen-mt-plus", ""},
        {"qwen-mt-turbo", " sk-2 ", "qwen-mt", "qwen-mt-turbo", ""},
        {"volc-translate", "ark-1", "volc-translate", "doubao-seed-translation-250915", ""},
        {"deepl", "dl-1", "deepl", "", ""},
        {"soniox-fused", "", "", "", ""},
        {"deepl", "   ", "", "", "尚未配置 deepl 的 API Key"},
        {"qwen-mt-plus", "\u3000\t", "", "", "尚未配置 qwen-mt-plus 的 API Key"},
        {"google", "k", "", "", "未注册的 MT 引擎：google"},
        {" deepl", "k", "", "", "未注册的 MT 引擎： deepl"},
        {"DeepL", "k", "", "", "未注册的 MT 引擎：DeepL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " / [" + c.key + "]");
        auto built = mt::build(c.id, c.key);
        if (!c.error.empty()) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.error);
            continue;
        }
        ASSERT_TRUE(built.has_value()) << built.error();
        // A null provider is a valid result here, so callers must test the pointer even after a
        // success.
        if (c.provider_id.empty()) {
            EXPECT_EQ(*built, nullptr);
            continue;
        }
        ASSERT_NE(*built, nullptr);
        EXPECT_EQ((*built)->id(), c.provider_id);
        EXPECT_FALSE((*built)->supports_native_glossary());
        EXPECT_EQ((*built)->engine_kind(), MtEngineKind::Model);
        if (auto* qwen = dynamic_cast<QwenMtProvider*>(built->get())) {
            EXPECT_EQ(qwen->model(), c.model);
        }
        if (auto* volc = dynamic_cast<VolcProvider*>(built->get())) {
            EXPECT_EQ(volc->model(), c.model);
        }
    }
}

// Indexing the map creates the engine's entry, so even an empty key leaves an entry behind, just
// without a usable key.
AppConfig config_with_key(std::string engine, std::string key) {
    AppConfig config;
    config.credentials[std::move(engine)].api_key = std::move(key);
    return config;
}

TEST(BuildMt, FindsTheKeyInTheConfigurationThenTheVault) {
    const std::string missing_deepl =
        "尚未配置 deepl 的 API Key —— 请在 config.json 的 credentials.deepl.apiKey 填写";
    struct Case {
        const char* name;
        std::string engine;
        AppConfig config;
        std::map<std::string, std::string, std::less<>> vault;
        std::optional<std::string> broken_vault;
        std::string error; // empty: a provider is built
    };
    // A key in either place is enough, and blanks count as no key in both. An entry stored for
    // another engine is not borrowed. A vault that cannot be read is reported as such, because
    // asking the user to fill in a key would hide the real cause. An unknown engine is refused
    // although it has a key.
    const Case cases[] = {
        {"configuration key", "deepl", config_with_key("deepl", "dl-cfg"), {}, {}, ""},
        {"vault key", "deepl", {}, {{"ZMV/mt/deepl/api_key", "dl-vault"}}, {}, ""},
        {"neither", "deepl", {}, {}, {}, missing_deepl},
        {"blank everywhere",
         "deepl",
         config_with_key("deepl", "  "),
         {{"ZMV/mt/deepl/api_key", " "}},
         {},
         missing_deepl},
        {"another engine's vault entry does not count",
         "deepl",
         {},
         {{"ZMV/mt/qwen-mt-plus/api_key", "sk"}},
         {},
         missing_deepl},
        {"locked vault", "deepl", {}, {}, "密钥环已锁定", "凭据库访问失败：密钥环已锁定"},
        {"unknown engine", "bing", config_with_key("bing", "k"), {}, {}, "未注册的 MT 引擎：bing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryKeys keys;
        keys.entries = c.vault;
        // When this is set, reading a key fails with the given text, which the expected error
        // repeats after its own prefix.
        keys.broken = c.broken_vault;
        auto built = build_mt(c.engine, c.config, keys);
        if (c.error.empty()) {
            EXPECT_TRUE(built.has_value()) << built.error();
        } else {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.error);
        }
    }
}

// A server on the user's machine needs no key: a missing one, even a vault that cannot be
// read, is no reason to refuse; the address and the model come from the engine's entry.
TEST(BuildMt, AnOpenAiCompatibleServerMayGoWithoutAKey) {
    struct Case {
        const char* name;
        std::string config_key;
        std::map<std::string, std::string, std::less<>> vault;
        std::optional<std::string> broken_vault;
        std::string endpoint;
        std::string error; // empty: built
        bool sends_key = false;
    };
    const std::string account = "ZMV/mt/openai-compatible/api_key";
    // Here a locked vault simply means that no key is sent, unlike with deepl, where it is an
    // error. The rule about plain http is applied to the key that was found, so one from the vault
    // is refused for another machine just like one from the configuration.
    const Case cases[] = {
        {"no key anywhere", "", {}, {}, "http://127.0.0.1:11434/v1/", "", false},
        {"configuration key", "sk-cfg", {}, {}, "http://localhost:11434/v1", "", true},
        {"vault key", "", {{account, "sk-vault"}}, {}, "https://llm.example/v1", "", true},
        {"locked vault", "", {}, "密钥环已锁定", "http://127.0.0.1:11434/v1", "", false},
        {"vault key over plain http to another machine",
         "",
         {{account, "sk-vault"}},
         {},
         "http://192.168.1.20:11434/v1",
         "API Key 不会以明文 http 发往其他机器：请把 credentials.openai-compatible.endpoint "
         "改为 https 地址，或去掉 openai-compatible 的 API Key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = config_with_key("openai-compatible", c.config_key);
        // The address and the model are not fixed fields but travel in the entry's map of extra
        // settings. The blanks around the model name check that it is trimmed on this path too.
        config.credentials["openai-compatible"].extra = {{"endpoint", c.endpoint},
                                                         {"model", " llama3.1:8b "}};
        test::MemoryKeys keys;
        keys.entries = c.vault;
        keys.broken = c.broken_vault;
        auto built = build_mt("openai-compatible", config, keys);
        if (!c.error.empty()) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.error);
            continue;
        }
        ASSERT_TRUE(built.has_value()) << built.error();
        auto* provider = dynamic_cast<OpenAiCompatibleProvider*>(built->get());
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->model(), "llama3.1:8b");
        EXPECT_EQ(provider->sends_key(), c.sends_key);
    }
}

TEST(BuildMt, FusedEngineAsksNoOne) {
    test::MemoryKeys keys;
    auto built = build_mt("soniox-fused", AppConfig{}, keys);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, nullptr);
    // Without a key to look for, the vault must not be touched at all: a locked one could
    // otherwise stop an engine that has no use for it.
    EXPECT_EQ(keys.reads, 0);
}

} // namespace
} // namespace parlox::mt
