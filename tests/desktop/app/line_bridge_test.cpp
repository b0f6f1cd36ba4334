// The line bridge: one request a line in, one answer a line out, as commands finish.

#include "parlox/app/line_bridge.hpp"

#include "parlox/runtime/one_shot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace parlox::app {
namespace {

using nlohmann::json;

// json::parse throws on a line that is not complete JSON, so an answer broken over two lines or a
// stray blank line fails the test here.
std::vector<json> answers(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    return lines;
}

class LineBridge : public testing::Test {
protected:
    void SetUp() override {
        m_router.add("echo", [](json args) -> Task<commands::Answer> { co_return args; });
        // Finishes only once the answer of "release" is out.
        m_router.add("wait", [this](json) -> Task<commands::Answer> {
            // Holds this command open until Watched sees the other answer written, which fixes the
            // finishing order without any sleeping.
            co_await m_released.wait();
            co_return json("waited");
        });
        m_router.add("release", [](json) -> Task<commands::Answer> { co_return json("released"); });
        // The two bytes at the end are not valid UTF-8, which the JSON library by default refuses
        // to write out.
        m_router.add("garbled",
                     [](json) -> Task<commands::Answer> { co_return fail("服务返回：\xff\xfe"); });
    }

    // The answers written, watching for the answer of "release".
    class Watched : public std::stringbuf {
    public:
        explicit Watched(OneShot<> released) : m_released(std::move(released)) {}

    protected:
        // Runs when the output stream is flushed, so the bridge has to flush the answer of
        // "release" for "wait" to go on. The whole text is searched each time, and a later flush
        // calls set() again.
        int sync() override {
            if (str().find("released") != std::string::npos)
                m_released.set();
            return 0;
        }

    private:
        OneShot<> m_released;
    };

    // The text is read as soon as serve_lines returns, so by then the input must be used up and
    // every command answered.
    std::vector<json> serve(const std::string& requests) {
        std::istringstream in(requests);
        Watched written(m_released);
        std::ostream out(&written);
        serve_lines(m_router, m_runtime.executor(), in, out);
        return answers(written.str());
    }

    Runtime m_runtime{2};
    commands::CommandRouter m_router;
    OneShot<> m_released;
};

// "wait" is read first but can finish only after the answer of "release" is out. A bridge that ran
// one command at a time would hang here. The ids come back with their own types, a string and a
// number, and "release" shows that "args" may be left out.
TEST_F(LineBridge, AnswersInTheOrderCommandsFinish) {
    auto lines = serve(R"({"id": 1, "command": "wait", "args": {}})"
                       "\n"
                       R"({"id": "two", "command": "release"})"
                       "\n");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], (json{{"id", "two"}, {"ok", "released"}}));
    EXPECT_EQ(lines[1], (json{{"id", 1}, {"ok", "waited"}}));
}

TEST_F(LineBridge, MalformedRequestsGetTheFixedTexts) {
    auto lines = serve("not json\n"
                       "\n"
                       R"([1, 2])"
                       "\n"
                       R"({"id": 3})"
                       "\n"
                       R"({"id": 4, "command": 5})"
                       "\n"
                       R"({"id": 5, "command": "echo", "args": [1]})"
                       "\n"
                       R"({"id": 6, "command": "nope"})"
                       "\n");
    // Seven lines go in and six answers come out, because the blank second line gets none.
    ASSERT_EQ(lines.size(), 6U);
    std::map<std::string, std::string> errors;
    // Answers may come in any order, so they are collected by id. The first two requests have no
    // id to return and share the key "null", which leaves five entries for six answers.
    for (const auto& line : lines)
        errors[line["id"].dump()] = line["error"];
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"null", "命令参数无效。"},
                                                          {"3", "命令参数无效。"},
                                                          {"4", "命令参数无效。"},
                                                          {"5", "命令参数无效。"},
                                                          {"6", "未知命令：nope"}}));
}

TEST_F(LineBridge, ADeeplyNestedRequestIsRefusedWithoutEchoingIt) {
    // Echoing this id back would recurse once per level and overflow the stack.
    const std::size_t depth = 1'000'000;
    // The id is a million arrays inside one another. The answer carries null instead, as it does
    // for a request that cannot be read.
    auto lines = serve(R"({"command": "echo", "id": )" + std::string(depth, '[') +
                       std::string(depth, ']') + "}\n");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["id"], nullptr);
    EXPECT_EQ(lines[0]["error"], "命令参数无效。");
}

TEST_F(LineBridge, AnswersStayValidJsonWhateverTheText) {
    auto lines = serve(R"({"id": 1, "command": "garbled"})"
                       "\n"
                       R"({"id": 2, "command": "echo", "args": {"text": "帕洛"}})"
                       "\n");
    ASSERT_EQ(lines.size(), 2U);
    for (const auto& line : lines) {
        // Each bad byte becomes one U+FFFD, so two bytes give two of them, while valid Chinese
        // text passes unchanged. The id picks the check because the order of the answers is not
        // fixed.
        if (line["id"] == 1)
            EXPECT_EQ(line["error"], "服务返回：\uFFFD\uFFFD");
        else
            EXPECT_EQ(line["ok"], (json{{"text", "帕洛"}}));
    }
}

} // namespace
} // namespace parlox::app
