#pragma once

// The in-process simulators of the cloud services, and a studio whose configuration file
// points the real clients at them.

#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/studio/controller.hpp"
#include "support/memory_keys.hpp"
#include "support/result.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace parlox::studio::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using parlox::test::error_of;

// What the simulated recogniser hears, sentence by sentence.
inline const std::vector<mockcloud::FunAsrSentence> spoken{{"大家好。", 400},
                                                           {"欢迎来到直播间。", 400}};

// The services of the default engines, and Cartesia as the fallback voice.
struct Cloud {
    explicit Cloud(const std::vector<mockcloud::FunAsrSentence>& sentences = spoken,
                   mockcloud::MiniMaxScript voice_script = {},
                   mockcloud::MtServiceScript translations = {})
        : recogniser(sentences), translator(std::move(translations)),
          voice(std::move(voice_script)) {}

    // config.json for them; `change` edits it before it is written.
    Json config() const {
        return {{"stt", {{"provider", "fun-asr"}}},
                {"mt", {{"engine", "qwen-mt-plus"}}},
                {"tts", {{"engine", "minimax-speech"}}},
                {"credentials",
                 {{"fun-asr", {{"apiKey", "asr-key"}, {"endpoint", recogniser.base_url()}}},
                  {"qwen-mt-plus", {{"apiKey", "test-key"}, {"endpoint", translator.base_url()}}},
                  {"minimax-speech", {{"apiKey", voice.api_key()}, {"endpoint", voice.url()}}},
                  {"cartesia-sonic", {{"apiKey", backup.api_key()}, {"endpoint", backup.url()}}}}}};
    }

    mockcloud::FunAsrSimulator recogniser;
    mockcloud::QwenMtService translator;
    mockcloud::MiniMaxSimulator voice;
    mockcloud::CartesiaSimulator backup;
};

// What a studio of the tests is given: config.json is the one at `config` (through
// ZMV_CONFIG).
inline StudioServices studio_services(std::shared_ptr<AudioSystem> audio,
                                      std::shared_ptr<KeyProvider> keys, fs::path config,
                                      Runtime& runtime, MillisClock clock = system_millis) {
    StudioServices services;
    services.audio = std::move(audio);
    services.keys = std::move(keys);
    services.clock = std::move(clock);
    services.environment.variable = [config](std::string_view name) -> std::optional<std::string> {
        if (name == "ZMV_CONFIG")
            return config.string();
        return std::nullopt;
    };
    services.environment.working_dir.reset();
    services.environment.executable_dir.reset();
    services.executor = runtime.executor();
    return services;
}

// A folder of the test's own, removed with it.
inline fs::path test_folder(std::string_view kind) {
    return fs::temp_directory_path() /
           (std::string(kind) + "-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
}

} // namespace parlox::studio::test
