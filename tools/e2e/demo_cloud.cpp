#include "demo_cloud.hpp"

#include "espeak_voice.hpp"

#include "parlox/domain/languages.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace parlox::e2e {

namespace {

// The translator and voice scripts carry this key and the configuration hands it to the clients,
// so both sides must use the same constant.
constexpr std::string_view demo_key = "demo-key";
// The transcript's translations are English.
constexpr std::string_view translation_language = "en";

constexpr std::uint64_t hypothesis_every_ms = 400;

std::vector<mockcloud::FunAsrSentence> spoken(const std::vector<ScriptedUtterance>& script,
                                              bool translated) {
    std::vector<mockcloud::FunAsrSentence> sentences;
    for (const auto& utterance : script) {
        const auto& text =
            translated ? utterance.translation.value_or(utterance.text) : utterance.text;
        sentences.push_back({text, utterance.duration_ms});
    }
    return sentences;
}

// Each sentence as a live recogniser hears it: a hypothesis growing with the audio every
// 400 ms, then the sentence's end once all of its audio has arrived. The end of the audio
// ends the sentence being spoken with what of it was heard.
mockcloud::FunAsrScript recognition_of(const std::vector<ScriptedUtterance>& script) {
    mockcloud::FunAsrScript recognition;
    recognition.steps =
        mockcloud::FunAsrScript::steps_of(spoken(script, false), hypothesis_every_ms);
    recognition.steps_by_language.emplace(
        translation_language,
        mockcloud::FunAsrScript::steps_of(spoken(script, true), hypothesis_every_ms));
    recognition.rest = mockcloud::FunAsrScript::Rest::Unheard;
    return recognition;
}

// Into English the transcript's translations, and back into the recording's language its
// sentences; each only when asked for that language, which Qwen-MT names.
mockcloud::MtServiceScript translation_of(const Transcript& transcript) {
    mockcloud::MtServiceScript translation{.api_key = std::string(demo_key)};
    auto& english = translation.translations_into[language_name(translation_language)];
    for (const auto& utterance : transcript.sentences) {
        if (!utterance.translation)
            continue;
        english.emplace(utterance.text, *utterance.translation);
        if (!transcript.language.empty())
            translation.translations_into[language_name(transcript.language)].emplace(
                *utterance.translation, utterance.text);
    }
    for (const auto& [word, rendering] : transcript.terms) {
        translation.terms.emplace(word, rendering);
        translation.terms.emplace(rendering, word);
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

    // Waits for a text on the worker's list until it has been spoken, and speaks any other on the
    // caller's thread. m_texts is constant, so searching it needs no lock; a failed synthesis is
    // stored too and comes back as its error.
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
            // Checked between sentences, so destruction waits for the one being spoken.
            if (stop.stop_requested())
                return;
            // Done without the lock, so finished sentences can be fetched meanwhile.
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

mockcloud::MiniMaxScript voice_of(const Transcript& transcript, const std::string& target,
                                  DemoVoice voice) {
    mockcloud::MiniMaxScript synthesis{.api_key = std::string(demo_key)};
    if (voice == DemoVoice::Speech && has_espeak()) {
        std::vector<std::string> known;
        if (target == translation_language) {
            for (const auto& utterance : transcript.sentences) {
                if (utterance.translation)
                    known.push_back(*utterance.translation);
            }
        }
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

    Services(const Transcript& transcript, const mockcloud::MtServiceScript& mt,
             const std::string& target, DemoVoice kind)
        : recogniser(recognition_of(transcript.sentences)), translator(mt),
          voice(voice_of(transcript, target, kind)) {}
};

DemoCloud::DemoCloud(const Transcript& transcript, const std::string& target, DemoVoice voice)
    : m_services(
          std::make_unique<Services>(transcript, translation_of(transcript), target, voice)) {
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

// Defined here because unique_ptr needs the complete Services to delete it.
DemoCloud::~DemoCloud() = default;

} // namespace parlox::e2e
