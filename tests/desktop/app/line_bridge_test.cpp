// The line bridge: one request a line in, one answer a line out, as commands finish; lines
// past the limit refused without being held.

#include "parlox/app/line_bridge.hpp"

#include "parlox/commands/protocol.hpp"
#include "parlox/runtime/one_shot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

namespace parlox::app {
namespace {

using nlohmann::json;

// Each line is parsed on its own, so a blank or malformed line in the output throws from
// json::parse and fails the test. The newline after the last answer adds nothing, since getline
// stops there.
std::vector<json> answers(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    return lines;
}

// Hands out the requests a few bytes at a time and keeps what was written, watching for
// the answer of "release".
class ScriptedChannel final : public LineChannel {
public:
    // The OneShot comes in by value, so the copy kept here has to share its state with the
    // fixture's: setting it in write() is what wakes the "wait" command.
    ScriptedChannel(std::string input, std::size_t chunk, OneShot<> released)
        : m_input(std::move(input)), m_chunk(chunk), m_released(std::move(released)) {}

    std::size_t read(std::span<char> buffer) override {
        // The smallest of the chunk, the caller's buffer and what is left of the input. Once the
        // input is used up this is 0, which is how the bridge learns that no more is coming.
        auto count = std::min({m_chunk, buffer.size(), m_input.size() - m_read});
        std::copy_n(m_input.data() + m_read, count, buffer.data());
        m_read += count;
        return count;
    }

    void write(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        m_written += text;
        // Looks through all text so far, so the answer is found even if it was written in pieces.
        // Each write after the match sets the OneShot again, so set() has to bear being repeated.
        if (m_written.find("released") != std::string::npos)
            m_released.set();
    }

    std::string written() {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    std::string m_input;
    std::size_t m_chunk;
    std::size_t m_read = 0;
    OneShot<> m_released;
    std::mutex m_mutex;
    std::string m_written;
};

class LineBridge : public testing::Test {
protected:
    void SetUp() override {
        m_router.add("echo", [](json args) -> Task<commands::Answer> { co_return args; });
        // Finishes only once the answer of "release" is out.
        m_router.add("wait", [this](json) -> Task<commands::Answer> {
            // Held until the channel has seen the other answer. A bridge that finished one request
            // before starting the next would never get past this line.
            co_await m_released.wait();
            co_return json("waited");
        });
        m_router.add("release", [](json) -> Task<commands::Answer> { co_return json("released"); });
        // The bytes ff and fe are never valid UTF-8, and nlohmann's dump() throws on such text by
        // default, so this error reaches the client only if the bridge replaces them first.
        m_router.add("garbled",
                     [](json) -> Task<commands::Answer> { co_return fail("服务返回：\xff\xfe"); });
    }

    // Reads the output as soon as serve_lines returns, so it relies on that call coming back only
    // when the input has ended and the last command has been answered.
    std::vector<json> serve(const std::string& requests, std::size_t chunk = 4096) {
        ScriptedChannel channel(requests, chunk, m_released);
        serve_lines(m_router, m_runtime.executor(), channel);
        return answers(channel.written());
    }

    Runtime m_runtime{2};
    commands::CommandRouter m_router;
    OneShot<> m_released;
};

TEST_F(LineBridge, AnswersInTheOrderCommandsFinish) {
    // Id 1 goes in first and comes out second. The ids also differ in type, a number and a string,
    // and each must come back as it was sent.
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
    // Seven lines go in and six answers come out: the empty line is skipped without an answer.
    ASSERT_EQ(lines.size(), 6U);
    // Keyed by id, since answers may come in any order. "not json" and [1, 2] have no id to give
    // back, so both land on "null" and the map holds five entries for six answers; the count above
    // is what notices a missing one.
    std::map<std::string, std::string> errors;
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
    const std::size_t depth = 500'000;
    // The brackets nest inside the id, half a million opened and as many closed, so it is the id
    // itself that must not be handed back.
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
        // The two answers may come in either order, so the id picks the check. Each bad byte
        // becomes one U+FFFD, hence two of them.
        if (line["id"] == 1)
            EXPECT_EQ(line["error"], "服务返回：\uFFFD\uFFFD");
        else
            EXPECT_EQ(line["ok"], (json{{"text", "帕洛"}}));
    }
}

// Whichever way the bytes arrive, an over-long line costs one refusal and the requests
// around it are served; the last request needs no newline.
TEST_F(LineBridge, ALineOverTheLimitIsRefusedAndTheNextOnesServed) {
    // The filler alone is max_request_bytes long, so the JSON around it takes the line past the
    // limit.
    const std::string too_long = R"({"id": 1, "command": "echo", "args": {"text": ")" +
                                 std::string(commands::max_request_bytes, 'x') + "\"}}\n";
    const std::string requests = R"({"id": 0, "command": "echo"})"
                                 "\n" +
                                 too_long + R"({"id": 2, "command": "echo"})";
    // The chunk is an upper bound, as read() also keeps to the bridge's buffer. The short first
    // request and the start of the long line share the first chunk, and the two sizes cut the long
    // line in different places.
    for (std::size_t chunk : {std::size_t{1} << 16, std::size_t{4093}}) {
        SCOPED_TRACE(chunk);
        auto lines = serve(requests, chunk);
        ASSERT_EQ(lines.size(), 3U);
        std::map<std::string, json> by_id;
        for (const auto& line : lines)
            by_id[line["id"].dump()] = line;
        // The refused line did carry id 1, but it was never parsed, so the refusal goes out with a
        // null id.
        EXPECT_EQ(by_id["null"]["error"], commands::request_too_long);
        // The request has no "args", and echo hands back what it got: missing arguments reach a
        // command as an empty object.
        EXPECT_EQ(by_id["0"]["ok"], json::object());
        EXPECT_EQ(by_id["2"]["ok"], json::object());
    }
}

// A line cut into chunks of every size comes out whole; lines past the limit come out as
// one refusal each and never as text.
TEST(LineSplitterTest, CutsLinesWhateverTheChunks) {
    // In the expected lines, nullopt stands for one refused line, however far past the limit it
    // ran.
    struct Case {
        std::string input;
        std::vector<std::optional<std::string>> lines;
    };
    const std::vector<Case> cases = {
        {"a\nbb\n", {"a", "bb"}},
        {"a\n\nlast", {"a", "", "last"}},
        {"12345678\n", {"12345678"}},              // the limit itself
        {"123456789\nok\n", {std::nullopt, "ok"}}, // one past it
        {"123456789012345678901234\nok", {std::nullopt, "ok"}},
        {"ok\n123456789", {"ok", std::nullopt}}, // cut off at the end
        {"", {}},
    };
    for (const auto& [input, expected] : cases) {
        // From one byte at a time up to more than the whole input at once: the five bytes of
        // "a\nbb\n" are fed in chunks of 1 to 6. The empty input still gets one round, in which
        // feed() is never called and finish() alone must give nothing.
        for (std::size_t chunk = 1; chunk <= input.size() + 1; ++chunk) {
            SCOPED_TRACE(testing::Message() << input << " in chunks of " << chunk);
            // The limit of 8 leaves out the newline: "12345678\n" is nine bytes and passes, while
            // a ninth digit turns the line into a refusal.
            LineSplitter splitter(8);
            std::vector<std::optional<std::string>> lines;
            auto take = [&](std::optional<std::string> line) {
                lines.push_back(std::move(line));
            };
            // substr() shortens the last piece when fewer than chunk bytes are left.
            for (std::size_t at = 0; at < input.size(); at += chunk)
                splitter.feed(std::string_view(input).substr(at, chunk), take);
            // Hands out a last line that had no newline, such as "last", or its refusal if it was
            // too long. After a closing newline it adds nothing, so "a\nbb\n" gives two lines and
            // not three.
            splitter.finish(take);
            EXPECT_EQ(lines, expected);
        }
    }
}

} // namespace
} // namespace parlox::app
