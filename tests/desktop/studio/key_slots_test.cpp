/*
 * Checks which API keys a configuration calls for, as a table that maps three engine names to the
 * expected slots or to an error.
 */
#include "parlox/studio/key_slots.hpp"

#include <gtest/gtest.h>

namespace parlox::studio {
namespace {

// Sets only the three engine names and leaves the rest of the configuration at its defaults.
AppConfig engines(std::string stt, std::string mt, std::string tts) {
    AppConfig config;
    config.stt.provider = std::move(stt);
    config.mt.engine = std::move(mt);
    config.tts.engine = std::move(tts);
    return config;
}

TEST(KeySlots, FollowTheConfiguredEngines) {
    struct Case {
        AppConfig config;
        // Holds either the slots or the error, so accepted and refused configurations are compared
        // by the same line.
        Result<std::vector<KeySlot>> slots;
    };
    // A slot pairs an engine's id with the name its key is stored under. The two are not derived
    // from each other: `minimax-speech` is kept under `minimax`.
    const KeySlot qwen{"qwen-mt-plus", "ZMV/mt/qwen-mt-plus/api_key"};
    const KeySlot minimax{"minimax-speech", "ZMV/tts/minimax/api_key"};
    const KeySlot cartesia{"cartesia-sonic", "ZMV/cartesia/api_key"};
    const KeySlot soniox{"soniox", "ZMV/soniox/api_key"};
    const KeySlot deepl{"deepl", "ZMV/mt/deepl/api_key"};
    const KeySlot openai{"openai-compatible", "ZMV/mt/openai-compatible/api_key"};
    // The order is part of the result: recogniser, translator, speech engine, then MiniMax if it
    // is not there already. A fused translator adds no slot of its own.
    const std::vector<Case> cases{
        // FunASR is served by the account of its companion translator, listed once.
        {engines("fun-asr", "qwen-mt-plus", "minimax-speech"), std::vector{qwen, minimax}},
        {engines("fun-asr", "deepl", "minimax-speech"), std::vector{qwen, deepl, minimax}},
        {engines("soniox", "soniox-fused", "minimax-speech"), std::vector{soniox, minimax}},
        // A server that needs no key still has a slot, for one that does.
        {engines("soniox", "openai-compatible", "minimax-speech"),
         std::vector{soniox, openai, minimax}},
        // The voice features need MiniMax whatever engine speaks.
        {engines("soniox", "deepl", "cartesia-sonic"),
         std::vector{soniox, deepl, cartesia, minimax}},
        {engines("whisper", "deepl", "minimax-speech"), fail("识别引擎未知")},
        {engines("soniox", "google", "minimax-speech"), fail("翻译引擎未知")},
        {engines("soniox", "deepl", "minimax"), fail("合成引擎未知")},
    };
    for (const auto& c : cases) {
        // The engine names are printed because the rows carry no label.
        EXPECT_EQ(key_slots(c.config), c.slots)
            << c.config.stt.provider << " " << c.config.mt.engine << " " << c.config.tts.engine;
    }
}

} // namespace
} // namespace parlox::studio
