#include "parlox/util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace parlox {
namespace {

TEST(Utf8, DecodesAndCountsScalarValues) {
    EXPECT_EQ(count_chars(""), 0U);
    EXPECT_EQ(count_chars("aé你😀"), 4U);
}

TEST(FirstChars, CountsCharactersNotBytes) {
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"你好世界", 2, "你好"},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"", 5, ""},
        {"a\xF0\x9F\x98\x80"
         "b",
         2, "a\xF0\x9F\x98\x80"},
    };
    for (const auto& [text, n, expected] : cases)
        EXPECT_EQ(first_chars(text, n), expected) << text << " " << n;

    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "错";
    auto cut = first_chars(long_text, 150);
    EXPECT_EQ(cut.size(), 450u);
}

TEST(Utf8, MalformedBytesAdvanceOneAtATime) {
    struct Case {
        std::string bytes;
        std::size_t chars;
    };
    const std::vector<Case> cases{
        {"\xff", 1},             // invalid lead byte
        {"\xe4\xbd", 2},         // truncated sequence
        {"\xc0\xaf", 2},         // overlong slash
        {"\xed\xa0\x80", 3},     // surrogate
        {"\xf4\x90\x80\x80", 4}, // past U+10FFFF
        {"a\x80"
         "b",
         3}, // stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_chars(c.bytes), c.chars) << c.bytes.size();
        EXPECT_EQ(decode_utf8(c.bytes).code_point, c.bytes[0] == 'a' ? U'a' : U'\uFFFD');
    }
}

TEST(Utf8, EncodesRoundTrip) {
    std::string out;
    for (char32_t cp : {U'a', U'é', U'你', U'😀'}) {
        append_utf8(out, cp);
    }
    EXPECT_EQ(out, "aé你😀");
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u3000你好\u00a0"), "你好");
    EXPECT_EQ(trim("\xe3\x80"), "\xe3\x80"); // a cut-off sequence is not space
    EXPECT_TRUE(is_blank(" \u2003 "));
    EXPECT_FALSE(is_blank("\u200b")); // zero-width space is not White_Space
}

} // namespace
} // namespace parlox
