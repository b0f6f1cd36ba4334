/*
 * Tests the JSON layer that wraps nlohmann::json and returns errors as text. parse_json() and
 * parse_json_unique() share the rules on malformed input and nesting depth, so those tests run
 * both on the same texts; the second also refuses an object that repeats a member name.
 * member_position() works on the source text instead of a parsed document and gives the line and
 * column used to point a user at a setting. Error texts must not repeat the input, which may hold
 * a key.
 */
#include "parlox/util/json.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parlox {
namespace {

// `depth` levels of arrays, or of objects holding 1 innermost.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    // An object member needs a value, while an empty array is already complete: two levels give
    // [[]] or {"a":{"a":1}}.
    if (close == "}")
        text += "1";
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(ParseJsonUnique, KeepsMemberOrder) {
    auto document = parse_json_unique(R"({"b": 1, "a": [2, {"d": 3, "c": 4}]})");
    ASSERT_TRUE(document) << document.error();
    // "b" stays ahead of "a"; nlohmann's default object type would sort them.
    EXPECT_EQ(document->dump(), R"({"b":1,"a":[2,{"d":3,"c":4}]})");
}

TEST(ParseJsonUnique, AcceptsTheSameNameInDifferentObjects) {
    for (const auto* text : {R"({"a": {"a": 1}})", R"({"x": {"a": 1}, "y": {"a": 2}})",
                             R"([{"a": 1}, {"a": 2}])", R"({"a": [{"a": 1}], "b": 1})"}) {
        auto document = parse_json_unique(text);
        EXPECT_TRUE(document) << text << ": " << document.error();
    }
}

// By place, not by name: a name may be a key pasted in the wrong spot.
TEST(ParseJsonUnique, SaysWhereTheRepeatedMemberIs) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The position is the opening quote of the second occurrence, counted from 1. Columns count
    // characters, not bytes: in the last row the two Chinese characters take six bytes, yet the
    // column is 15 and not 19. The row before it shows that the outer object's names are still
    // remembered after an inner object closes.
    const Case cases[] = {
        {R"({"a": 1, "a": 1})", "line 1, column 10: duplicate member"},
        {"{\"a\": {\"b\": 1,\n  \"c\": 2,\n  \"b\": 3}}", "line 3, column 3: duplicate member"},
        {R"({"a": [{"b": 1}, {"c": 1, "c": 2}]})", "line 1, column 27: duplicate member"},
        {R"([[{"x": null, "x": null}]])", "line 1, column 15: duplicate member"},
        {R"({"a": {"b": 1}, "c": 2, "a": 3})", "line 1, column 25: duplicate member"},
        {"{\"名字\": 1,\n \"\\\"名字\\\\\": 2, \"\\\"名字\\\\\": 3}",
         "line 2, column 15: duplicate member"},
    };
    for (const auto& c : cases) {
        auto document = parse_json_unique(c.text);
        ASSERT_FALSE(document) << c.text;
        EXPECT_EQ(document.error(), c.error) << c.text;
    }
}

TEST(ParseJson, ReportsMalformedTextWithoutQuotingIt) {
    for (const auto* text : {R"({"apiKey": "sk-secret)", R"({"apiKey": sk-secret})", "", "1e999",
                             "\"sk-secret\xff\"", "{} sk-secret", "\xb9sk-secret"}) {
        // Both parsers must keep the input out of their errors, including raw bytes that would
        // make the message invalid UTF-8. The library's own exception prefix is left out too.
        for (const auto& error :
             {test::error_of(parse_json_unique(text)), test::error_of(parse_json(text))}) {
            EXPECT_FALSE(error.empty()) << text;
            EXPECT_EQ(error.find("sk-secret"), std::string::npos) << error;
            EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
            EXPECT_EQ(error.find('\xff'), std::string::npos) << error;
            EXPECT_EQ(error.find('\xb9'), std::string::npos) << error;
        }
    }
    EXPECT_EQ(
        parse_json("\xb9").error(),
        "parse error at line 1, column 1: syntax error while parsing value - invalid literal");
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimit) {
    const auto deep = "the document nests deeper than 64 levels";
    struct Case {
        std::string text;
        bool accepted;
    };
    // Exactly max_json_depth levels are accepted and one more is refused, with arrays and objects
    // counted alike. The last row holds far more brackets than that, but inside a string, after an
    // escaped quote that must not end it.
    const Case cases[] = {
        {nested(max_json_depth), true},
        {nested(max_json_depth, R"({"a":)", "}"), true},
        {nested(max_json_depth + 1), false},
        {nested(max_json_depth + 1, R"({"a":)", "}"), false},
        // A few hundred kilobytes, as a hostile service would send them.
        {R"({"header":{"error_code":)" + nested(200000) + "}}", false},
        // Unclosed, so only the count can tell.
        {std::string(max_json_depth + 1, '['), false},
        // Brackets inside strings do not nest.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
    };
    for (const auto& c : cases) {
        auto plain = parse_json(c.text);
        auto unique = parse_json_unique(c.text);
        // Only the first 80 characters are printed, since one text is hundreds of kilobytes long.
        EXPECT_EQ(plain.has_value(), c.accepted) << c.text.substr(0, 80);
        EXPECT_EQ(unique.has_value(), c.accepted) << c.text.substr(0, 80);
        // Texts without a ']' are checked for refusal alone: the unclosed run is malformed as well
        // as too deep, so its error may differ.
        if (!c.accepted && c.text.find(']') != std::string::npos) {
            EXPECT_EQ(test::error_of(plain), deep);
            EXPECT_EQ(test::error_of(unique), deep);
        }
    }
}

TEST(MemberPosition, FindsTheNameOfTheMemberOnItsPath) {
    const std::string text = "{\n"
                             "  \"stt\": {\"provider\": 1},\n"
                             "  \"list\": [{\"x\": 1}],\n"
                             "  \"名\": {\"é\": {\"deep\": true}}\n"
                             "}";
    struct Case {
        std::vector<std::string> path;
        std::optional<TextPosition> expected;
    };
    // Columns count characters here too, so "deep" is at 15 although the two names before it are
    // multi-byte. A path has to start at the top level and passes through objects only: "provider"
    // alone, a step into the list and a step below the number 1 all find nothing.
    const Case cases[] = {
        {{"stt"}, TextPosition{2, 3}},
        {{"stt", "provider"}, TextPosition{2, 11}},
        {{"名", "é", "deep"}, TextPosition{4, 15}},
        {{"provider"}, std::nullopt},
        {{"list", "x"}, std::nullopt},
        {{"stt", "provider", "more"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(member_position(text, c.path), c.expected)
            << (c.path.empty() ? "" : c.path.back());
    }
    // The three bytes of a byte order mark take up no column, so the brace is column 1 and the
    // name column 2.
    EXPECT_EQ(member_position("\xEF\xBB\xBF{\"a\": 1}", std::vector<std::string>{"a"}),
              (TextPosition{1, 2}));
    EXPECT_EQ(describe(TextPosition{3, 14}), "line 3, column 14");
}

} // namespace
} // namespace parlox
