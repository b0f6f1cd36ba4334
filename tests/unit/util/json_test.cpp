#include "parlox/util/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace parlox {
namespace {

TEST(ParseJsonUnique, KeepsMemberOrder) {
    auto document = parse_json_unique(R"({"b": 1, "a": [2, {"d": 3, "c": 4}]})");
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->dump(), R"({"b":1,"a":[2,{"d":3,"c":4}]})");
}

TEST(ParseJsonUnique, AcceptsTheSameNameInDifferentObjects) {
    for (const auto* text : {R"({"a": {"a": 1}})", R"({"x": {"a": 1}, "y": {"a": 2}})",
                             R"([{"a": 1}, {"a": 2}])", R"({"a": [{"a": 1}], "b": 1})"}) {
        auto document = parse_json_unique(text);
        EXPECT_TRUE(document) << text << ": " << document.error();
    }
}

TEST(ParseJsonUnique, NamesTheRepeatedMembersPath) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"a": 1, "a": 1})", R"(duplicate key "a")"},
        {R"({"a": {"b": 1, "c": 2, "b": 3}})", R"(duplicate key "a.b")"},
        {R"({"a": [{"b": 1}, {"c": 1, "c": 2}]})", R"(duplicate key "a.c")"},
        {R"([[{"x": null, "x": null}]])", R"(duplicate key "x")"},
        {R"({"a": {"b": 1}, "c": 2, "a": 3})", R"(duplicate key "a")"},
    };
    for (const auto& c : cases) {
        auto document = parse_json_unique(c.text);
        ASSERT_FALSE(document) << c.text;
        EXPECT_EQ(document.error(), c.error) << c.text;
    }
}

TEST(ParseJsonUnique, ReportsMalformedTextWithoutQuotingIt) {
    for (const auto* text : {R"({"apiKey": "sk-secret)", R"({"apiKey": sk-secret})", "", "1e999",
                             "\"sk-secret\xff\"", "{} sk-secret"}) {
        auto document = parse_json_unique(text);
        ASSERT_FALSE(document) << text;
        EXPECT_FALSE(document.error().empty());
        EXPECT_EQ(document.error().find("sk-secret"), std::string::npos) << document.error();
        EXPECT_EQ(document.error().find("json.exception"), std::string::npos) << document.error();
    }
}

} // namespace
} // namespace parlox
