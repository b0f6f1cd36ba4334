// The bridges' protocol: the id comes back as it was sent, whatever it is, and a request
// past the limit is refused unread.

#include "parlox/commands/protocol.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::commands {
namespace {

using nlohmann::json;
using test::run_task;

// Goes through the text form both ways, as a bridge would, and throws if the answer is not valid
// JSON.
json served(const CommandRouter& router, std::string request) {
    return json::parse(run_task(serve_request(router, std::move(request))));
}

TEST(Protocol, HandsTheIdBackAsItCame) {
    CommandRouter router;
    router.add("echo", [](json args) -> Task<Answer> { co_return args; });
    // An id need not be a number or a string: an object, null and a negative fraction come back
    // the same, in answers and in errors.
    for (const json& id : {json(7), json("seven"), json{{"tab", 2}}, json(nullptr), json(-1.5)}) {
        SCOPED_TRACE(id.dump());
        EXPECT_EQ(
            served(router, json{{"id", id}, {"command", "echo"}, {"args", {{"a", 1}}}}.dump()),
            (json{{"id", id}, {"ok", {{"a", 1}}}}));
        EXPECT_EQ(served(router, json{{"id", id}, {"command", "none"}}.dump()),
                  (json{{"id", id}, {"error", "未知命令：none"}}));
    }
    // Without an id the answer still has one, set to null, and missing arguments reach the command
    // as an empty object.
    EXPECT_EQ(served(router, R"({"command": "echo"})"),
              (json{{"id", nullptr}, {"ok", json::object()}}));
}

TEST(Protocol, RefusesARequestPastTheLimitUnread) {
    CommandRouter router;
    router.add("echo", [](json args) -> Task<Answer> { co_return args; });
    const std::string start = R"({"id": 1, "command": "echo", "args": {"text": ")";
    const std::string end = "\"}}";
    // Sized so that start, filler and end add up to exactly max_request_bytes. That length is
    // still served, and one more byte is refused.
    const auto filler = max_request_bytes - start.size() - end.size();
    EXPECT_TRUE(served(router, start + std::string(filler, 'x') + end).contains("ok"));
    // The text does hold id 1, but it is refused before being parsed, so the answer can only give
    // null.
    EXPECT_EQ(served(router, start + std::string(filler + 1, 'x') + end),
              (json{{"id", nullptr}, {"error", request_too_long}}));
}

} // namespace
} // namespace parlox::commands
