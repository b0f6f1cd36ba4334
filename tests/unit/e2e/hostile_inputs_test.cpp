// parlox-e2e fed hostile files and services: each run must end on its own, with a clear
// error and a failing exit status, never a crash, a hang, or the key on screen or in the
// report.
#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/server.hpp"

#include "support/run_program.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace parlox::e2e {
namespace {

constexpr std::string_view api_key = "sk-e2e-secret-4711";

// Runs parlox-e2e; a run that hangs is killed after a minute.
test::Finished run_e2e(const std::string& arguments) {
    return test::run_program(std::string(PARLOX_E2E) + " " + arguments, 60);
}

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostileInputs : public testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content) {
        auto path = m_folder.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A configuration whose recogniser is reached at `stt_endpoint`. The synthesis is
    // connected at the start, so it has a simulator; the translator points at a port where
    // nothing answers, as the run ends before it is needed.
    std::filesystem::path config_for(const std::string& stt_endpoint) {
        std::string key(api_key);
        return write("config.json", R"({"stt": {"provider": "fun-asr"},
  "mt": {"engine": "deepl"}, "tts": {"engine": "cartesia-sonic"},
  "credentials": {
    "fun-asr": {"apiKey": ")" + key + R"(", "endpoint": ")" +
                                        stt_endpoint + R"("},
    "deepl": {"apiKey": ")" + key + R"(", "endpoint": "http://127.0.0.1:9"},
    "cartesia-sonic": {"apiKey": ")" + key +
                                        R"(", "endpoint": ")" + m_speech.url() + R"("}}})");
    }

    std::string out_arguments() const { return "--out " + (m_folder.path() / "out").string(); }

    static mockcloud::CartesiaScript speech_script() {
        mockcloud::CartesiaScript script;
        script.api_key = api_key;
        return script;
    }

    test::TestFolder m_folder;
    mockcloud::CartesiaSimulator m_speech{speech_script()};
};

TEST_F(HostileInputs, EndlessOrHugeFilesAreRefused) {
    auto transcript = write("ok.json", R"({"sentences":[{"text":"a","durationMs":100}]})");
    auto endless =
        write("endless.json", R"({"sentences":[{"text":"a","durationMs":18446744073709551615}]})");
    struct Case {
        std::string arguments;
        std::string error;
    };
    const Case cases[] = {
        {"--engines fake --fast --wav /dev/zero --transcript " + transcript.string(),
         "打开 WAV 失败：不是普通文件"},
        {"--engines fake --fast --transcript /dev/zero", "无法读取转写稿 /dev/zero：不是普通文件"},
        {"--engines config --fast --config /dev/zero", "读取 /dev/zero 失败：不是普通文件"},
        {"--engines fake --scripted --transcript " + endless.string(),
         "转写稿格式错误：第 1 句的 durationMs 超过一天（86400000 毫秒）"},
    };
    for (const auto& c : cases) {
        auto run = run_e2e(c.arguments + " " + out_arguments());
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.error), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST_F(HostileInputs, AServerThatEchoesTheRequestNeverShowsTheKey) {
    mockcloud::MockServer echo(
        mockcloud::ServerOptions{.http = [](const mockcloud::Request& request) {
            std::string body;
            for (const auto& field : request.headers)
                body += field.name + ": " + field.value + "\n";
            auto reply = mockcloud::Reply::text(body, 499);
            reply.reason = "Echo " + std::string(request.headers.get("Authorization").value_or(""));
            return reply;
        }});
    auto run = run_e2e("--engines config --fast --config " + config_for(echo.ws_url()).string() +
                       " " + out_arguments());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("refused the WebSocket upgrade: 499 Echo ***"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(api_key), std::string::npos) << run.output;
    EXPECT_EQ(contents_of(m_folder.path() / "out" / "report.md").find(api_key), std::string::npos);
}

// Written out in full, an error code nested this deep overflowed the stack. The frame is
// refused unread; the plain failure after it ends the run.
TEST_F(HostileInputs, ADeeplyNestedErrorCodeNeitherCrashesNorHangs) {
    mockcloud::FunAsrScript script;
    script.steps = {
        mockcloud::FunAsrStep::raw(0, R"({"header":{"event":"task-failed","error_code":)" +
                                          std::string(200'000, '[') + std::string(200'000, ']') +
                                          "}}"),
        mockcloud::FunAsrStep::failed(0, "\"Throttled\"", "try later"),
    };
    mockcloud::FunAsrSimulator service(script);
    auto run = run_e2e("--engines config --fast --config " +
                       config_for(service.base_url()).string() + " " + out_arguments());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Fun-ASR 任务失败（Throttled）：try later"), std::string::npos)
        << run.output;
}

} // namespace
} // namespace parlox::e2e
