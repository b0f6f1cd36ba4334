#include "demo_cloud.hpp"

#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"

#include <nlohmann/json.hpp>

namespace parlox::e2e {

namespace {

constexpr std::string_view demo_key = "demo-key";

std::vector<mockcloud::FunAsrSentence> sentences_of(const std::vector<ScriptedUtterance>& script) {
    std::vector<mockcloud::FunAsrSentence> sentences;
    for (const auto& utterance : script) {
        sentences.push_back({utterance.text, utterance.duration_ms});
    }
    return sentences;
}

} // namespace

struct DemoCloud::Services {
    mockcloud::FunAsrSimulator recogniser;
    mockcloud::QwenMtService translator;
    mockcloud::MiniMaxSimulator voice;

    explicit Services(const std::vector<ScriptedUtterance>& script)
        : recogniser(sentences_of(script)),
          translator(mockcloud::MtServiceScript{.api_key = std::string(demo_key)}),
          voice(mockcloud::MiniMaxScript{.api_key = std::string(demo_key)}) {}
};

DemoCloud::DemoCloud(const std::vector<ScriptedUtterance>& script)
    : m_services(std::make_unique<Services>(script)) {
    nlohmann::json credentials = {
        {"fun-asr", {{"apiKey", demo_key}, {"endpoint", m_services->recogniser.base_url()}}},
        {"qwen-mt-plus", {{"apiKey", demo_key}, {"endpoint", m_services->translator.base_url()}}},
        {"minimax-speech", {{"apiKey", demo_key}, {"endpoint", m_services->voice.url()}}},
    };
    nlohmann::json config = {{"stt", {{"provider", "fun-asr"}}},
                             {"mt", {{"engine", "qwen-mt-plus"}}},
                             {"tts", {{"engine", "minimax-speech"}}},
                             {"credentials", credentials}};
    // The document is ours and always valid.
    m_config = *AppConfig::from_json(config.dump());
}

DemoCloud::~DemoCloud() = default;

} // namespace parlox::e2e
