// The developer check builds its engines with the desktop's rule.

#include "parlox/util/path.hpp"
#include "support/run_program.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a separate process with fun-asr as recogniser and soniox-fused as
// translator, a pair it must refuse with status 1 and a message asking for an independent
// translation engine.
TEST(E2eEngines, ATranscriptionOnlyRecogniserNeedsARealTranslator) {
    test::TestFolder folder;
    const auto& dir = folder.path();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program reads it.
    std::ofstream(dir / "config.json") << R"({"stt":{"provider":"fun-asr"},
        "mt":{"engine":"soniox-fused"},"tts":{"engine":"minimax-speech"},
        "credentials":{"fun-asr":{"apiKey":"k"},"minimax-speech":{"apiKey":"k"}}})";
    auto finished =
        test::run_program(std::string(PARLOX_E2E) + " --engines config --config " +
                          path_to_utf8(dir / "config.json") + " --fast --out " + path_to_utf8(dir));
    EXPECT_EQ(finished.status, 1) << finished.output;
    EXPECT_NE(finished.output.find("所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。"),
              std::string::npos)
        << finished.output;
}

} // namespace
} // namespace parlox
