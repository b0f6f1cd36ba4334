// The offline demo as a newcomer runs it: parlox-e2e over the bundled recording against the
// local simulators, judged by what it leaves in its output folder.

#include "parlox/audio/samples.hpp"
#include "parlox/audio/wav.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"
#include "support/run_program.hpp"
#include "support/run_task.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// The bundled transcript's translations, as the demo's translator answers them.
const std::vector<std::string> translations = {
    "Hello everyone, welcome to the live stream.",
    "Today we are playing a new game together with OBS.",
    "If you like it, please give us a follow.",
};

test::Finished run_demo(const fs::path& out, const std::string& arguments = "") {
    return test::run_program(std::string(PARLOX_E2E) + " --fast --out " + path_to_utf8(out) + " " +
                             arguments);
}

struct Speech {
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 0;
};

Speech read_wav(const fs::path& path) {
    Speech speech;
    auto file = WavFileSource::open(path);
    if (!file)
        return speech;
    speech.rate = file->sample_rate();
    while (auto block = test::run_task(file->next_block())) {
        auto part = to_mono(bytes_to_pcm(*block), file->channels());
        speech.samples.insert(speech.samples.end(), part.begin(), part.end());
    }
    return speech;
}

// The pitch of a window when it is voiced: the lag of the strongest normalised
// autocorrelation between 70 and 400 Hz, if that is strong enough to call it periodic.
std::optional<double> voiced_pitch(std::span<const std::int16_t> window, std::uint32_t rate) {
    double energy = 0;
    for (auto sample : window)
        energy += static_cast<double>(sample) * sample;
    if (energy == 0)
        return std::nullopt;
    double best = 0;
    std::size_t best_lag = 0;
    for (std::size_t lag = rate / 400; lag <= rate / 70; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i + lag < window.size(); ++i)
            sum += static_cast<double>(window[i]) * window[i + lag];
        if (sum / energy > best) {
            best = sum / energy;
            best_lag = lag;
        }
    }
    if (best < 0.5)
        return std::nullopt;
    return static_cast<double>(rate) / static_cast<double>(best_lag);
}

struct Voicing {
    double audible_seconds = 0;
    double voiced_seconds = 0;
    std::vector<double> pitches; // of the voiced windows, sorted
    // Neighbouring voiced windows, and how many of them differ in pitch by more than 3%.
    std::size_t voiced_pairs = 0;
    std::size_t gliding_pairs = 0;
};

// Judged in 30 ms windows.
Voicing voicing(const Speech& speech) {
    Voicing result;
    const std::size_t size = speech.rate * 3 / 100;
    std::span<const std::int16_t> all(speech.samples);
    std::optional<double> previous;
    for (std::size_t start = 0; size > 0 && start + size <= all.size(); start += size) {
        auto window = all.subspan(start, size);
        std::optional<double> pitch;
        if (rms(window) >= 0.01f) {
            result.audible_seconds += 0.03;
            pitch = voiced_pitch(window, speech.rate);
        }
        if (pitch) {
            result.voiced_seconds += 0.03;
            result.pitches.push_back(*pitch);
            if (previous) {
                ++result.voiced_pairs;
                result.gliding_pairs += std::abs(*pitch - *previous) > 0.03 * *previous;
            }
        }
        previous = pitch;
    }
    std::ranges::sort(result.pitches);
    return result;
}

std::size_t words(const std::string& text) {
    std::size_t count = 0;
    bool inside = false;
    for (char c : text) {
        bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        count += letter && !inside;
        inside = letter;
    }
    return count;
}

class Demo : public ::testing::Test {
protected:
    test::TestFolder m_folder;
    fs::path m_out = m_folder / "out";
};

TEST_F(Demo, TranslatesToEnglishAndSpeaksIt) {
    auto run = run_demo(m_out);
    ASSERT_EQ(run.status, 0) << run.output;
    std::size_t spoken_words = 0;
    for (const auto& translation : translations) {
        EXPECT_NE(run.output.find("→ " + translation), std::string::npos) << run.output;
        spoken_words += words(translation);
    }
    auto captions = read_file(m_out / "captions.srt", 1 << 20);
    ASSERT_TRUE(captions) << captions.error().reason;
    for (const auto& translation : translations)
        EXPECT_NE(captions->find(translation), std::string::npos) << *captions;
    EXPECT_TRUE(fs::is_regular_file(m_out / "report.md"));

    auto speech = read_wav(m_out / "speech.wav");
    ASSERT_GT(speech.rate, 0u);
    auto heard = voicing(speech);
    if (!PARLOX_DEMO_SPEAKS) {
        // A build without espeak-ng plays one tone per sentence instead.
        EXPECT_GT(heard.audible_seconds, 0);
        return;
    }

    // Speech, not a tone: voiced sounds between consonants and pauses, at a voice's pitch
    // that moves with the intonation (a tone holds one), as long as the words take at an
    // ordinary speaking rate (2 to 5 words a second).
    EXPECT_GE(heard.audible_seconds, static_cast<double>(spoken_words) / 5);
    EXPECT_LE(heard.audible_seconds, static_cast<double>(spoken_words) / 2);
    EXPECT_GE(heard.voiced_seconds, 0.3 * heard.audible_seconds);
    EXPECT_LE(heard.voiced_seconds, 0.9 * heard.audible_seconds);
    ASSERT_GE(heard.voiced_pairs, 20u);
    EXPECT_GE(static_cast<double>(heard.gliding_pairs),
              0.08 * static_cast<double>(heard.voiced_pairs));
    EXPECT_GE(heard.pitches[heard.pitches.size() / 10], 70);
    EXPECT_LE(heard.pitches[heard.pitches.size() * 9 / 10], 300);
}

// A recording that stops in the middle of its second sentence, as a push-to-talk key let go
// early: the simulated recogniser says what it heard of that sentence and nothing of the
// sentence never spoken.
TEST_F(Demo, ARecordingCutShortSaysOnlyWhatWasHeard) {
    auto recording = read_wav(fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav");
    ASSERT_EQ(recording.rate, 16000u);
    recording.samples.resize(16000 * 6); // the second sentence runs from 4.2 s to 8.5 s
    fs::create_directories(m_out);
    const auto cut = m_out / "cut.wav";
    {
        auto sink = WavFileSink::create(cut, recording.rate);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(test::run_task(sink->write(recording.samples)));
        ASSERT_TRUE(test::run_task(sink->close()));
    }
    auto run =
        run_demo(m_out / "out", "--demo-voice tone --wav " + path_to_utf8(cut) + " --transcript " +
                                    PARLOX_SOURCE_DIR + "/assets/demo/welcome.json");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("] 大家好，欢迎来到直播间。\n"), std::string::npos) << run.output;
    // Of the second sentence what its first 1.8 s carry, and not the third at all.
    EXPECT_NE(run.output.find("] 今天我们用"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("今天我们用 OBS 一起玩新游戏。"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("喜欢的话"), std::string::npos) << run.output;
}

// The other side of a conversation, captioned in reverse: the simulated recogniser hears the
// recording's English and the translator gives back its Chinese.
TEST_F(Demo, InReverseEnglishIsRecognisedAndTranslatedIntoChinese) {
    auto run = run_demo(m_out, "--demo-voice tone --source en --target zh");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("] Hello everyone, welcome to the live stream.\n"
                              "            → 大家好，欢迎来到直播间。"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("→ 喜欢的话请点个关注。"), std::string::npos) << run.output;
}

} // namespace
} // namespace parlox
