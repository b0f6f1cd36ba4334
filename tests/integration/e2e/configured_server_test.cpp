// parlox-e2e with the engines of a config.json: the bundled recording translated by a
// language-model server that speaks OpenAI's chat completions and needs no key, as one on
// the streamer's own machine does.

#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/openai_compatible.hpp"

#include "parlox/util/path.hpp"
#include "support/run_program.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// A run that hangs is killed after two minutes.
test::Finished run_e2e(const std::string& arguments) {
    // PARLOX_E2E is the program's path, joined to its string as a literal, so it must be a
    // compile-time definition. The 120 is the time limit in seconds.
    return test::run_program(std::string(PARLOX_E2E) + " " + arguments, 120);
}

struct Sentence {
    std::string text;
    std::uint64_t duration_ms = 0;
    std::string translation;
};

// Reads sentences in file order. A file that cannot be opened makes the parse throw, and a missing
// field makes at() throw, so a bad recording fails the test instead of giving an empty list.
std::vector<Sentence> bundled_transcript() {
    std::ifstream in(fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.json");
    auto transcript = nlohmann::json::parse(in);
    std::vector<Sentence> sentences;
    for (const auto& sentence : transcript.at("sentences"))
        sentences.push_back(
            {sentence.at("text"), sentence.at("durationMs"), sentence.at("translation")});
    return sentences;
}

TEST(E2eConfiguredServer, AnOpenAiCompatibleServerTranslatesTheBundledRecording) {
    auto transcript = bundled_transcript();
    // Later checks loop over this list and would pass without testing anything if it were empty.
    ASSERT_EQ(transcript.size(), 3u);
    std::vector<mockcloud::FunAsrSentence> heard;
    mockcloud::MtServiceScript chat;
    // An empty key stands for a server that asks for none; the configuration below likewise gives
    // openai-compatible no apiKey.
    chat.api_key.clear();
    for (const auto& sentence : transcript) {
        // The recogniser's text is also the translator's lookup key, so both are filled from the
        // same string. A difference in one character would leave the sentence without its
        // translation.
        heard.push_back({sentence.text, sentence.duration_ms});
        chat.translations.emplace(sentence.text, sentence.translation);
    }
    mockcloud::FunAsrSimulator recogniser(heard);
    mockcloud::OpenAiCompatibleService translator(chat);
    mockcloud::CartesiaSimulator voice;

    test::TestFolder folder;
    // Each endpoint is taken from a running simulator, so the three must be started before this is
    // built and must live until the run is over.
    nlohmann::json config = {
        {"stt", {{"provider", "fun-asr"}}},
        {"mt", {{"engine", "openai-compatible"}}},
        {"tts", {{"engine", "cartesia-sonic"}}},
        {"credentials",
         {{"fun-asr", {{"apiKey", "asr-key"}, {"endpoint", recogniser.base_url()}}},
          {"openai-compatible", {{"endpoint", translator.endpoint()}, {"model", "qwen2.5:7b"}}},
          {"cartesia-sonic", {{"apiKey", voice.api_key()}, {"endpoint", voice.url()}}}}},
    };
    const auto config_path = folder.path() / "config.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program is started to read it.
    std::ofstream(config_path) << config.dump(2);

    auto run = run_e2e("--engines config --fast --config " + path_to_utf8(config_path) + " --out " +
                       path_to_utf8(folder.path() / "out"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Engines: configured: fun-asr / openai-compatible / cartesia-sonic"),
              std::string::npos)
        << run.output;
    for (const auto& sentence : transcript)
        EXPECT_NE(run.output.find("→ " + sentence.translation), std::string::npos)
            << sentence.translation << "\n"
            << run.output;

    // As many requests as sentences: none was skipped, and none was sent a second time.
    auto requests = translator.requests();
    EXPECT_EQ(requests.size(), transcript.size());
    for (const auto& request : requests)
        EXPECT_FALSE(request.headers.contains("Authorization"));
    EXPECT_EQ(translator.problems(), std::vector<std::string>{});
}

} // namespace
} // namespace parlox
