// Providers made by the factory, with keys from the configuration or the vault, reaching
// the local simulators through the configured endpoint.
#include "parlox/config/app_config.hpp"
#include "parlox/mockcloud/deepl.hpp"
#include "parlox/mockcloud/openai_compatible.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/mockcloud/volc.hpp"
#include "parlox/mt/registry.hpp"
#include "support/run_task.hpp"

#include "support/memory_keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace parlox::mt {
namespace {

using mockcloud::MtService;
using mockcloud::MtServiceScript;

// Runs the coroutine to its end on the calling thread's behalf, so a test can look at the outcome
// and at what the service recorded straight afterwards.
TranslationOutcome translate(TranslationProvider& provider) {
    return test::run_task(provider.translate(TranslationRequest("你好", "zh", "vi")));
}

// Goes through build(), which takes the key directly, without the lookup in configuration and
// vault that build_mt() does in the tests below.
TEST(MtFactory, KeyWithSpacesAtBothEndsIsUsedAsGiven) {
    const std::string key = " sk-turbo ";
    MtServiceScript script;
    script.api_key = key;
    mockcloud::QwenMtService service(script);
    auto built = mt::build("qwen-mt-turbo", key, {.endpoint = {service.base_url()}});
    ASSERT_TRUE(built.has_value()) << built.error();
    auto outcome = translate(**built);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    // The leading space survives; HTTP drops white space at the end of a field value, so
    // the trailing one cannot travel (the service checks the key without it).
    auto seen = service.requests().at(0);
    // Two spaces are expected: one separates the scheme from the key, the other is the key's own
    // first character.
    EXPECT_EQ(seen.headers.get("Authorization"), "Bearer  sk-turbo");
    EXPECT_NE(seen.body.find(R"("model":"qwen-mt-turbo")"), std::string::npos);
}

// Each case starts its own service, which accepts the expected key. Choosing the wrong source or
// trimming the wrong key therefore shows up as a failed translation.
TEST(BuildMt, ReachesTheConfiguredEndpointWithTheResolvedKey) {
    struct Case {
        std::string engine;
        std::function<std::unique_ptr<MtService>(MtServiceScript)> service;
        std::string config_key;
        std::string vault_key;
        std::string expected_key; // what the service must receive
    };
    // The three lambdas return different service types; the std::function in Case converts each
    // result to a pointer to the common base.
    auto deepl = [](MtServiceScript s) {
        return std::make_unique<mockcloud::DeepLService>(s);
    };
    auto qwen = [](MtServiceScript s) {
        return std::make_unique<mockcloud::QwenMtService>(s);
    };
    auto volc = [](MtServiceScript s) {
        return std::make_unique<mockcloud::VolcService>(s);
    };
    // A key from the configuration wins over the vault and is trimmed: " dl-cfg " is used as
    // "dl-cfg". With an empty configuration key the vault's is used as stored, so " dl-vault "
    // keeps its spaces. The two Qwen engines take one key from each source.
    const Case cases[] = {
        {"deepl", deepl, " dl-cfg ", "dl-vault", "dl-cfg"},
        {"deepl", deepl, "", " dl-vault ", " dl-vault "},
        {"qwen-mt-plus", qwen, "", "sk-plus", "sk-plus"},
        {"qwen-mt-turbo", qwen, "sk-turbo", "", "sk-turbo"},
        {"volc-translate", volc, "", "ark-vault", "ark-vault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine + " config [" + c.config_key + "] vault [" + c.vault_key + "]");
        MtServiceScript script;
        script.api_key = c.expected_key;
        script.translations = {{"你好", "Xin chào"}};
        auto service = c.service(script);

        AppConfig config;
        config.credentials[c.engine].api_key = c.config_key;
        // The added slash makes the configured address end in one, as a user may well type it; the
        // request must still arrive at the right path.
        config.credentials[c.engine].extra["endpoint"] = service->base_url() + "/";
        test::MemoryKeys keys;
        // An empty vault key means that the entry is absent, not that an empty value is stored.
        // The entry's name must match what build_mt() looks up, or the cases that rely on the
        // vault find no key.
        if (!c.vault_key.empty())
            keys.entries["ZMV/mt/" + c.engine + "/api_key"] = c.vault_key;

        auto built = build_mt(c.engine, config, keys);
        ASSERT_TRUE(built.has_value()) << built.error();
        auto outcome = translate(**built);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->text, "Xin chào");
        EXPECT_EQ(service->problems(), std::vector<std::string>{});
    }
}

// A server on this machine: no key in the file or the vault, plain http, the model named.
TEST(BuildMt, ReachesAServerThatNeedsNoKeyWithTheConfiguredModel) {
    MtServiceScript script;
    script.api_key.clear();
    script.translations = {{"你好", "Xin chào"}};
    mockcloud::OpenAiCompatibleService service(script);

    AppConfig config;
    // This endpoint already contains the API version. With the slash at its end, the provider must
    // add "chat/completions" without doubling the slash, which the target checked below shows.
    config.credentials["openai-compatible"].extra = {{"endpoint", service.endpoint() + "/"},
                                                     {"model", "llama3.1:8b"}};
    test::MemoryKeys keys;
    auto built = build_mt("openai-compatible", config, keys);
    ASSERT_TRUE(built.has_value()) << built.error();
    auto outcome = translate(**built);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->text, "Xin chào");
    auto seen = service.requests().at(0);
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    // With no key the header must be absent altogether, not sent with an empty value after the
    // scheme.
    EXPECT_FALSE(seen.headers.contains("Authorization"));
    EXPECT_NE(seen.body.find(R"("model":"llama3.1:8b")"), std::string::npos);
    EXPECT_EQ(service.problems(), std::vector<std::string>{});
}

} // namespace
} // namespace parlox::mt
