#include "demo_cloud.hpp"

#include "espeak_voice.hpp"

#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

namespace parlox::e2e {

namespace {

constexpr std::string_view demo_key = "demo-key";
// The transcript's translations are English.
constexpr std::string_view translation_language = "en";

constexpr std::uint64_t bytes_per_ms = 32; // 16 kHz mono 16-bit, as the client streams it
constexpr std::uint64_t partial_every_ms = 400;

// Each sentence as a live recogniser hears it: a hypothesis growing with the audio every
// 400 ms, then the sentence's end once all of its audio has arrived.
mockcloud::FunAsrScript recognition_of(const std::vector<ScriptedUtterance>& script) {
    mockcloud::FunAsrScript recognition;
    std::uint64_t start = 0;
    for (const auto& utterance : script) {
        const auto chars = count_chars(utterance.text);
        for (auto at = partial_every_ms; at < utterance.duration_ms; at += partial_every_ms) {
            auto heard =
                std::string(first_chars(utterance.text, chars * at / utterance.duration_ms));
            if (!heard.empty())
                recognition.steps.push_back(
                    mockcloud::FunAsrStep::partial(start + at * bytes_per_ms, std::move(heard)));
        }
        start += utterance.duration_ms * bytes_per_ms;
        recognition.steps.push_back(mockcloud::FunAsrStep::sentence(start, utterance.text));
    }
    return recognition;
}

mockcloud::MtServiceScript translation_of(const std::vector<ScriptedUtterance>& script,
                                          const std::string& target) {
    mockcloud::MtServiceScript translation{.api_key = std::string(demo_key)};
    if (target == translation_language) {
        for (const auto& utterance : script) {
            if (utterance.translation)
                translation.translations.emplace(utterance.text, *utterance.translation);
        }
    }
    return translation;
}

mockcloud::MiniMaxScript voice_of(const std::string& target, DemoVoice voice) {
    mockcloud::MiniMaxScript synthesis{.api_key = std::string(demo_key)};
    if (voice == DemoVoice::Speech) {
        synthesis.voice = [target](std::string_view text) {
            return espeak_speak(text, target, 24000);
        };
    }
    return synthesis;
}

} // namespace

struct DemoCloud::Services {
    mockcloud::FunAsrSimulator recogniser;
    mockcloud::QwenMtService translator;
    mockcloud::MiniMaxSimulator voice;

    Services(const std::vector<ScriptedUtterance>& script, const std::string& target,
             DemoVoice kind)
        : recogniser(recognition_of(script)), translator(translation_of(script, target)),
          voice(voice_of(target, kind)) {}
};

DemoCloud::DemoCloud(const std::vector<ScriptedUtterance>& script, const std::string& target,
                     DemoVoice voice)
    : m_services(std::make_unique<Services>(script, target, voice)) {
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
