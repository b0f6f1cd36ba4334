// The command table both bridges call: envelopes, unknown names and malformed arguments.

#include "parlox/commands/router.hpp"

#include "parlox/util/json.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::commands {
namespace {

using nlohmann::json;
using test::run_task;

// Three handlers for three ways of treating arguments: `echo` hands them back whole,
// `consent_version` checks its member and refuses by itself, and `careless` indexes and converts
// without a check.
CommandRouter echo_router() {
    CommandRouter router;
    router.add("echo", [](json args) -> Task<Answer> { co_return args; });
    router.add("consent_version", [](json args) -> Task<Answer> {
        const auto* version = string_member(args, "consentVersion");
        // Null stands both for a missing member and for one that is no string, so one branch
        // refuses `{}` and `{"consentVersion": 20261123}` alike.
        if (!version)
            co_return fail(std::string(invalid_arguments));
        co_return json(*version);
    });
    // Reads its argument carelessly, as a handler with a fault might.
    router.add("careless", [](json args) -> Task<Answer> { co_return args["n"].get<int>() + 1; });
    return router;
}

TEST(CommandRouter, AnswersTheHandlersValue) {
    auto router = echo_router();
    json args = {{"a", 1}, {"extra", {1, 2}}};
    EXPECT_EQ(run_task(router.dispatch("echo", args)), args);
    EXPECT_EQ(run_task(router.dispatch("consent_version", {{"consentVersion", "2026-11-23"}})),
              json("2026-11-23"));
}

TEST(CommandRouter, RefusesUnknownNamesAndNonObjectArguments) {
    auto router = echo_router();
    // An empty object is a valid argument, so these refusals can come from the name alone.
    EXPECT_EQ(run_task(router.dispatch("format_disk", json::object())).error(),
              "未知命令：format_disk");
    EXPECT_EQ(run_task(router.dispatch("", json::object())).error(), "未知命令：");
    // The name comes back in the refusal, so a long one is cut, never inside a character.
    EXPECT_EQ(run_task(router.dispatch(std::string(100'000, 'a'), json::object())).error(),
              "未知命令：" + std::string(64, 'a') + "…");
    // "帕" takes three bytes in UTF-8, so the 64 characters kept are 192 bytes. A cut after 64
    // bytes would keep 21 characters (63 bytes) and one stray byte of the next.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "帕";
    EXPECT_EQ(run_task(router.dispatch(wide, json::object())).error(),
              "未知命令：" + wide.substr(0, 64 * 3) + "…");
    // `echo` would answer any of these values, so the refusal has to come from the router, before
    // the handler runs.
    for (const json& args : {json(nullptr), json(3), json("echo"), json::array({1}), json(true)}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(run_task(router.dispatch("echo", args)).error(), "命令参数无效。");
    }
}

TEST(CommandRouter, RequiredMembersMustBeThereWithTheirType) {
    auto router = echo_router();
    // Missing, of the wrong type, and spelt with a small "v": names are matched by exact case.
    for (const json& args : {json::object(), json{{"consentVersion", 20261123}},
                             json{{"consentversion", "2026-11-23"}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(run_task(router.dispatch("consent_version", args)).error(), "命令参数无效。");
    }
    // With 1 the handler answers 1 + 1 = 2. With "one" its `get<int>()` throws, and the router
    // turns the exception into the same refusal.
    EXPECT_EQ(run_task(router.dispatch("careless", {{"n", 1}})).value(), json(2));
    EXPECT_EQ(run_task(router.dispatch("careless", {{"n", "one"}})).error(), "命令参数无效。");
}

} // namespace
} // namespace parlox::commands
