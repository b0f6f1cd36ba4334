#include "demo_cloud.hpp"

#include "espeak_voice.hpp"

#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

// Speaking and resampling a sentence take about a second in a debug build, far longer than
// the simulated service takes to start answering; the translations the transcript knows are
// spoken ahead on a thread of their own while the recording plays.
class SpeechAhead {
public:
    SpeechAhead(std::vector<std::string> texts, std::string language)
        : m_language(std::move(language)), m_texts(std::move(texts)),
          m_thread([this](std::stop_token stop) { run(stop); }) {}

    SpeechAhead(const SpeechAhead&) = delete;
    SpeechAhead& operator=(const SpeechAhead&) = delete;

    Result<std::vector<std::int16_t>> speak(std::string_view text) {
        if (std::ranges::find(m_texts, text) != m_texts.end()) {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_spoken.contains(text); });
            return m_spoken.find(text)->second;
        }
        return espeak_speak(text, m_language, 24000);
    }

private:
    void run(std::stop_token stop) {
        for (const auto& text : m_texts) {
            if (stop.stop_requested())
                return;
            auto speech = espeak_speak(text, m_language, 24000);
            std::lock_guard lock(m_mutex);
            m_spoken.emplace(text, std::move(speech));
            m_ready.notify_all();
        }
    }

    const std::string m_language;
    const std::vector<std::string> m_texts;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, Result<std::vector<std::int16_t>>, std::less<>> m_spoken;
    std::jthread m_thread; // last: starts once the rest is there, joined first
};

mockcloud::MiniMaxScript voice_of(const mockcloud::MtServiceScript& translation,
                                  const std::string& target, DemoVoice voice) {
    mockcloud::MiniMaxScript synthesis{.api_key = std::string(demo_key)};
    if (voice == DemoVoice::Speech && has_espeak()) {
        std::vector<std::string> known;
        for (const auto& [source, translated] : translation.translations)
            known.push_back(translated);
        auto ahead = std::make_shared<SpeechAhead>(std::move(known), target);
        synthesis.voice = [ahead](std::string_view text) {
            return ahead->speak(text);
        };
    }
    return synthesis;
}

} // namespace

struct DemoCloud::Services {
    mockcloud::FunAsrSimulator recogniser;
    mockcloud::QwenMtService translator;
    mockcloud::MiniMaxSimulator voice;

    Services(const std::vector<ScriptedUtterance>& script, const mockcloud::MtServiceScript& mt,
             const std::string& target, DemoVoice kind)
        : recogniser(recognition_of(script)), translator(mt), voice(voice_of(mt, target, kind)) {}
};

DemoCloud::DemoCloud(const std::vector<ScriptedUtterance>& script, const std::string& target,
                     DemoVoice voice)
    : m_services(
          std::make_unique<Services>(script, translation_of(script, target), target, voice)) {
    nlohmann::json credentials = {
        {"fun-asr", {{"apiKey", demo_key}, {"endpoint", m_services->recogniser.base_url()}}},
        {"qwen-mt-plus", {{"apiKey", demo_key}, {"endpoint", m_services->translator.base_url()}}},
        {"minimax-speech", {{"apiKey", demo_key}, {"endpoint", m_services->voice.url()}}},
    };
    nlohmann::json config = {{"stt", {{"provider", "fun-asr"}}},
                             {"mt", {{"engine", "qwen-mt-plus"}}},
                             {"tts", {{"engine", "minimax-speech"}}},
                             {"credentials", credentials}};
    m_config_text = config.dump(2);
    // The document is ours and always valid.
    m_config = *AppConfig::from_json(m_config_text);
}

DemoCloud::~DemoCloud() = default;

} // namespace parlox::e2e
