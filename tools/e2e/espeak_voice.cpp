/*
 * Speaks text through the espeak-ng library and converts the samples to the rate the caller wants.
 * A single Engine owns the library's state; its mutex is held while the library fills the engine's
 * buffer through a callback. The finished samples are moved out before the lock is released, so
 * resampling does not keep other threads waiting.
 */
#include "espeak_voice.hpp"

#include "parlox/audio/resampler.hpp"

#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <string>

namespace parlox::e2e {

namespace {

// The library's one state, set up on first use and ended when the program exits. Only
// touched while `mutex` is held.
class Engine {
public:
    static Engine& instance() {
        static Engine engine;
        return engine;
    }

    ~Engine() {
        if (m_rate > 0)
            espeak_Terminate();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::mutex mutex;

    Result<std::vector<std::int16_t>> speak(std::string_view text, std::string_view language) {
        if (m_rate <= 0)
            return fail("espeak-ng 无法启动（缺少 espeak-ng-data？）");
        // The requested code is remembered even when English had to step in, so the same language
        // is not looked up again. A failure leaves m_language as it was, and the next call tries
        // anew.
        if (language != m_language) {
            std::string code(language);
            espeak_VOICE wanted{};
            wanted.languages = code.c_str();
            if (espeak_SetVoiceByProperties(&wanted) != EE_OK &&
                espeak_SetVoiceByName("en") != EE_OK)
                return fail("espeak-ng 没有可用的语音：" + code);
            m_language = std::move(code);
        }
        // A string_view need not end in a null; the copy does, and the size passed below counts
        // that terminator.
        std::string terminated(text);
        m_output.clear();
        // `this` comes back as user_data in the events, which is how the static callback finds the
        // buffer.
        if (espeak_Synth(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                         espeakCHARS_UTF8, nullptr, this) != EE_OK)
            return fail("espeak-ng 合成失败");
        return std::move(m_output);
    }

    std::uint32_t rate() const { return static_cast<std::uint32_t>(m_rate); }

private:
    Engine() {
        // Synchronous output means espeak_Synth returns after the last callback, so m_output is
        // complete by then. Without DONT_EXIT, missing voice data would end the whole program
        // instead of giving an error here.
        m_rate =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (m_rate > 0)
            espeak_SetSynthCallback(&Engine::collect);
    }

    // Called inside espeak_Synth on the calling thread, block by block.
    static int collect(short* samples, int count, espeak_EVENT* events) {
        if (samples && count > 0 && events && events->user_data) {
            auto& output = static_cast<Engine*>(events->user_data)->m_output;
            output.insert(output.end(), samples, samples + count);
        }
        // Zero tells the library to go on; one would stop the synthesis.
        return 0;
    }

    int m_rate = 0;
    std::string m_language;
    std::vector<std::int16_t> m_output;
};

} // namespace

bool has_espeak() {
    return true;
}

Result<std::vector<std::int16_t>> espeak_speak(std::string_view text, std::string_view language,
                                               std::uint32_t sample_rate) {
    auto& engine = Engine::instance();
    std::vector<std::int16_t> spoken;
    {
        std::lock_guard lock(engine.mutex);
        auto result = engine.speak(text, language);
        if (!result)
            return fail(result.error());
        spoken = std::move(*result);
    }
    // The rate is fixed in the constructor, so reading it needs no lock, and it is positive once
    // speak has succeeded.
    auto resampler = SincResampler::create(engine.rate(), sample_rate, 1);
    if (!resampler)
        return fail(resampler.error());
    auto samples = resampler->process(spoken);
    // The resampler still holds the last samples; without the flush the end of the sentence would
    // be missing.
    auto tail = resampler->flush();
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

} // namespace parlox::e2e
