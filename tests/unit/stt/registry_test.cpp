#include "parlox/config/app_config.hpp"
#include "parlox/stt/factory.hpp"
#include "parlox/stt/registry.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

TEST(SttRegistry, ListsBothEnginesInOrder) {
    auto engines = stt_engines();
    ASSERT_EQ(engines.size(), 2u);

    EXPECT_EQ(engines[0].id, "fun-asr");
    EXPECT_EQ(engines[0].label, "Fun-ASR Realtime（阿里云百炼）");
    EXPECT_EQ(engines[0].credential_key, "ZMV/stt/fun-asr/api_key");
    EXPECT_EQ(engines[0].notes,
              "首字百毫秒级；30 语种含 vi；支持热词与上下文增强；只做转写，译文走独立 MT");
    EXPECT_EQ(engines[0].companion_mt, "qwen-mt-plus");
    EXPECT_TRUE(engines[0].needs_separate_mt);

    EXPECT_EQ(engines[1].id, "soniox");
    EXPECT_EQ(engines[1].label, "Soniox STT RT v6");
    EXPECT_EQ(engines[1].credential_key, "ZMV/soniox/api_key");
    EXPECT_EQ(engines[1].notes, "识别与翻译同一条流；60+ 语种；保留作国际版与降级链末位");
    EXPECT_EQ(engines[1].companion_mt, std::nullopt);
    EXPECT_FALSE(engines[1].needs_separate_mt);
}

TEST(SttRegistry, FindIsExact) {
    EXPECT_EQ(SttEngineSpec::find("soniox")->label, "Soniox STT RT v6");
    EXPECT_EQ(SttEngineSpec::find("fun-asr")->id, "fun-asr");
    for (auto id : {"Soniox", " soniox", "fun_asr", ""})
        EXPECT_FALSE(SttEngineSpec::find(id)) << id;
}

TEST(SttFactory, RejectsUnknownEnginesAndBlankKeys) {
    struct Case {
        std::string_view engine;
        std::string_view key;
        std::string_view error;
    };
    const Case cases[] = {
        {"Soniox", "key", "未注册的 STT 引擎：Soniox"},
        {"deepl", "key", "未注册的 STT 引擎：deepl"},
        {"fun-asr", "   ", "尚未配置 fun-asr 的 API Key"},
        {"soniox", "", "尚未配置 soniox 的 API Key"},
        {"soniox", "\t\u3000\n", "尚未配置 soniox 的 API Key"},
    };
    for (const auto& c : cases) {
        auto built = factory::build(c.engine, c.key, SttConfig::recognition_only("zh"), {});
        ASSERT_FALSE(built) << c.engine;
        EXPECT_EQ(built.error(), c.error);
    }
}

TEST(SttFactory, BuildsEachEngineUnconnected) {
    for (std::string_view engine : {"fun-asr", "soniox"}) {
        auto built =
            factory::build(engine, " sk-1 ", SttConfig::one_way("zh", "en"), {{"帕洛", "Parlox"}});
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ((*built)->id(), engine);
    }
}

TEST(SttClientOptions, DefaultsToTheVendorsAndTakesEndpointOverrides) {
    SttClientOptions defaults;
    EXPECT_EQ(defaults.fun_asr.url(), "wss://dashscope.aliyuncs.com/api-ws/v1/inference");
    EXPECT_EQ(defaults.soniox.url(), "wss://stt-rt.soniox.com/transcribe-websocket");
    EXPECT_EQ(defaults.fun_asr.start_timeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.fun_asr.finish_timeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.soniox.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(defaults.soniox.finish_timeout, std::chrono::seconds(15));

    AppConfig config;
    config.credentials["fun-asr"].extra["endpoint"] = " ws://127.0.0.1:9000/ ";
    config.credentials["soniox"].extra["endpoint"] = "   ";
    auto options = SttClientOptions::from_config(config);
    EXPECT_EQ(options.fun_asr.url(), "ws://127.0.0.1:9000/api-ws/v1/inference");
    EXPECT_EQ(options.soniox.url(), "wss://stt-rt.soniox.com/transcribe-websocket");
}

} // namespace
} // namespace parlox
