/*
 * Pins the speech-to-text engine catalogue and the factory that builds clients from it. Rows are
 * read through engines() or looked up by id with find, and build takes an id, a key and a
 * configuration and yields either a client or an error text. Labels, notes and error texts are
 * compared word for word, so a change of wording in the library must be repeated here.
 */
#include "parlox/stt/fun_asr.hpp"
#include "parlox/stt/registry.hpp"
#include "parlox/stt/soniox.hpp"

#include <gtest/gtest.h>

namespace parlox::stt {
namespace {

TEST(SttRegistry, ListsBothEnginesInOrder) {
    auto rows = engines();
    // Stops the test here if the list is short, since the checks below index rows 0 and 1
    // directly.
    ASSERT_EQ(rows.size(), 2u);

    EXPECT_EQ(rows[0].id, "fun-asr");
    EXPECT_EQ(rows[0].label, "Fun-ASR Realtime（阿里云百炼）");
    EXPECT_EQ(rows[0].credential_key, "ZMV/stt/fun-asr/api_key");
    EXPECT_EQ(rows[0].notes,
              "首字百毫秒级；30 语种含 vi；支持热词与上下文增强；只做转写，译文走独立 MT");
    EXPECT_EQ(rows[0].companion_mt, "qwen-mt-plus");
    EXPECT_TRUE(rows[0].needs_separate_mt);

    EXPECT_EQ(rows[1].id, "soniox");
    EXPECT_EQ(rows[1].label, "Soniox STT RT v6");
    EXPECT_EQ(rows[1].credential_key, "ZMV/soniox/api_key");
    EXPECT_EQ(rows[1].notes, "识别与翻译同一条流；60+ 语种；保留作国际版与降级链末位");
    EXPECT_EQ(rows[1].companion_mt, std::nullopt);
    EXPECT_FALSE(rows[1].needs_separate_mt);
}

TEST(SttRegistry, FindIsExact) {
    EXPECT_EQ(SttEngineSpec::find("soniox")->label, "Soniox STT RT v6");
    EXPECT_EQ(SttEngineSpec::find("fun-asr")->id, "fun-asr");
    // Near misses of real ids: another case, a leading space, an underscore for the hyphen, and
    // nothing. The lookup must neither trim nor fold its argument.
    for (auto id : {"Soniox", " soniox", "fun_asr", ""})
        EXPECT_FALSE(SttEngineSpec::find(id)) << id;
}

TEST(SttFactory, RejectsUnknownEnginesAndBlankKeys) {
    struct Case {
        std::string_view engine;
        std::string_view key;
        std::string_view error;
    };
    // Blank means more than empty: U+3000 counts as white space too, so an ASCII-only test would
    // let the last key through. The rows with an unknown engine carry a usable key, which leaves
    // the engine as the one reason to fail.
    const Case cases[] = {
        {"Soniox", "key", "未注册的 STT 引擎：Soniox"},
        {"deepl", "key", "未注册的 STT 引擎：deepl"},
        {"fun-asr", "   ", "尚未配置 fun-asr 的 API Key"},
        {"soniox", "", "尚未配置 soniox 的 API Key"},
        {"soniox", "\t\u3000\n", "尚未配置 soniox 的 API Key"},
    };
    for (const auto& c : cases) {
        auto built = build(c.engine, c.key, SttConfig::recognition_only("zh"), {});
        ASSERT_FALSE(built) << c.engine;
        EXPECT_EQ(built.error(), c.error);
    }
}

TEST(SttFactory, BuildsEachEngineUnconnected) {
    for (std::string_view engine : {"fun-asr", "soniox"}) {
        // Spaces around a key do not make it blank, so this one must be accepted.
        auto built = build(engine, " sk-1 ", SttConfig::one_way("zh", "en"), {{"帕洛", "Parlox"}});
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ((*built)->id(), engine);
    }
}

TEST(SttClientOptions, DefaultToTheVendorsAndTakeAnEndpoint) {
    FunAsrOptions fun_asr;
    SonioxOptions soniox;
    EXPECT_EQ(fun_asr.url(), "wss://dashscope.aliyuncs.com/api-ws/v1/inference");
    EXPECT_EQ(soniox.url(), "wss://stt-rt.soniox.com/transcribe-websocket");
    EXPECT_EQ(fun_asr.start_timeout, std::chrono::seconds(10));
    EXPECT_EQ(fun_asr.finish_timeout, std::chrono::seconds(10));
    EXPECT_EQ(soniox.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(soniox.finish_timeout, std::chrono::seconds(15));

    // The base URL replaces just the scheme, host and port; the engine's own path is still
    // appended to it.
    fun_asr.endpoint.base_url = "ws://127.0.0.1:9000";
    EXPECT_EQ(fun_asr.url(), "ws://127.0.0.1:9000/api-ws/v1/inference");
}

} // namespace
} // namespace parlox::stt
