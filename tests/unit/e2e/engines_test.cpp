// The developer check builds its engines with the desktop's rule.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct Finished {
    // Stays -1 if the pipe can't be opened; otherwise it holds the raw wait status from pclose,
    // not an exit code.
    int status = -1;
    std::string output;
};

// Runs the command through the shell with its errors merged into its output, and reads to the end
// before closing the pipe.
Finished run(const std::string& command) {
    Finished finished;
    if (auto* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            finished.output += buffer;
        finished.status = ::pclose(pipe);
    }
    return finished;
}

TEST(E2eEngines, ATranscriptionOnlyRecogniserNeedsARealTranslator) {
    auto dir = fs::temp_directory_path() / ("parlox-e2e-engines-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process reads it.
    std::ofstream(dir / "config.json") << R"({"stt":{"provider":"fun-asr"},
        "mt":{"engine":"soniox-fused"},"tts":{"engine":"minimax-speech"},
        "credentials":{"fun-asr":{"apiKey":"k"},"minimax-speech":{"apiKey":"k"}}})";
    auto finished = run(std::string(PARLOX_E2E) + " --engines config --config " +
                        (dir / "config.json").string() + " --fast --out " + dir.string());
    // Removed before the checks, because a failing ASSERT returns from the test at once.
    fs::remove_all(dir);
    // WEXITSTATUS has a meaning only after a normal exit, so this must come first.
    ASSERT_TRUE(WIFEXITED(finished.status)) << finished.output;
    EXPECT_EQ(WEXITSTATUS(finished.status), 1) << finished.output;
    EXPECT_NE(finished.output.find("所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。"),
              std::string::npos)
        << finished.output;
}

} // namespace
