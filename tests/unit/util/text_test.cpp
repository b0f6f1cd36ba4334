/*
 * Pins down how the text, ASCII and path helpers treat UTF-8, above all input that is not well
 * formed. Most tests run a table of inputs and expected results through one helper, printing the
 * input when a row fails. The same rule runs through decoding, counting, repairing and cutting: an
 * ill-formed sequence counts as one character, so the helpers agree on where characters begin. The
 * tests share no state beyond one constant string.
 */
#include "parlox/util/ascii.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace parlox {
namespace {

// A std::string rather than a literal, so the tables can join it to others with +.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, DecodesAndCountsScalarValues) {
    EXPECT_EQ(count_chars(""), 0U);
    EXPECT_EQ(count_chars("aé你😀"), 4U);
    // A genuine U+FFFD in the text is valid, so validity cannot be told from the decoded code
    // point alone; that is what step.valid is for.
    EXPECT_TRUE(is_valid_utf8("aé你😀\uFFFD"));
    auto step = decode_utf8("😀!");
    EXPECT_EQ(step.code_point, U'😀');
    EXPECT_EQ(step.length, 4U);
    EXPECT_TRUE(step.valid);
}

// Each maximal ill-formed subsequence reads as one U+FFFD, as browsers decode.
TEST(Utf8, IllFormedSequencesReadAsOneReplacementEach) {
    struct Case {
        std::string bytes;
        std::string repaired;
        std::size_t chars;
    };
    // F0 9F 98 could still begin a character, so its three bytes make one replacement. E0 cannot
    // be followed by 80, so E0 80 AF breaks at once and gives three. Literals are split before "a"
    // or "b" because a hex escape would swallow those letters as further digits.
    const std::vector<Case> cases{
        {"\xFF", fffd, 1}, // never a lead byte
        {"a\x80"
         "b",
         "a" + fffd + "b", 3}, // stray continuation byte
        {"\x80\x80", fffd + fffd, 2},
        {"a\xE4\xBD", "a" + fffd, 2}, // cut off at the end
        {"\xE4\xBD"
         "a",
         fffd + "a", 2}, // cut off before an ASCII byte
        {"\xF0\x9F\x98", fffd, 1},
        {"\xC0\xAF", fffd + fffd, 2},                       // overlong "/"
        {"\xE0\x80\xAF", fffd + fffd + fffd, 3},            // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd, 3},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 4}, // past U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6), 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.bytes;
        EXPECT_EQ(count_chars(c.bytes), c.chars) << c.bytes;
        // Repair must leave valid text unchanged and alter anything else.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired) << c.bytes;
    }
    // Length 0 marks the end of input, so a loop that advances by it must stop there.
    EXPECT_EQ(decode_utf8("").length, 0U);
}

TEST(Utf8, EncodesRoundTripAndRefusesNonScalars) {
    std::string out;
    for (char32_t cp : {U'a', U'é', U'你', U'😀'})
        append_utf8(out, cp);
    EXPECT_EQ(out, "aé你😀");
    out.clear();
    // A surrogate and the first value past U+10FFFF each append one replacement instead of
    // nothing.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, fffd + fffd);
}

TEST(FirstChars, CountsCharactersNotBytes) {
    // A cut keeps ill-formed bytes as they are: E4 BD counts as the first character and "a" as the
    // second, with no repair.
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
        {"\xE4\xBD"
         "ab",
         2,
         "\xE4\xBD"
         "a"},
    };
    for (const auto& [text, n, expected] : cases)
        EXPECT_EQ(first_chars(text, n), expected) << text << " " << n;

    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "错";
    // 150 characters of three bytes each, out of 600 bytes.
    EXPECT_EQ(first_chars(long_text, 150).size(), 450u);
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
    const std::tuple<std::string, std::string> cases[] = {
        {"  a b \t\n", "a b"},
        {"\u3000你好\u00a0", "你好"},
        {"\u2003\u202f\u205fx\u1680\u2028\u2029\u0085\v\f\r", "x"},
        {"\u200bx\ufeff", "\u200bx\ufeff"}, // zero-width and BOM are not White_Space
        {"\xe3\x80", "\xe3\x80"},           // a cut-off U+3000 is text, not space
        {" \x80 ", "\x80"},
        {"  ", ""},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim(text), trimmed) << text;
    EXPECT_EQ(trim_end("\u3000a\u3000"), "\u3000a");
    EXPECT_TRUE(is_blank(" \u2003 "));
    EXPECT_FALSE(is_blank("\u200b"));
}

TEST(Markup, EscapesWhatMarkupReadsAndDropsWhatXmlCannotCarry) {
    // Quotes stay as they are, so the result suits element text, not a quoted attribute value.
    // Text already escaped is escaped again, so callers must escape once.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Tom & Jerry <b>\"live\"</b> 'x'", "Tom &amp; Jerry &lt;b&gt;\"live\"&lt;/b&gt; 'x'"},
        {"&amp;", "&amp;amp;"},
        {"a\x01\x1f\tb\r\nc", "a\tb\r\nc"},
        {"\uFFFE\uFFFF好\U0001F600", "好\U0001F600"},
        {"\xff<", "\uFFFD&lt;"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escape_markup(text), escaped) << text;
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(to_ascii_lower("Content-TYPE: Ä"), "content-type: Ä");
    EXPECT_TRUE(equals_ascii_ci("X-Api-Key", "x-API-key"));
    // Bytes outside ASCII must match exactly, so two cases of one accented letter differ.
    EXPECT_FALSE(equals_ascii_ci("Ä", "ä"));
    EXPECT_FALSE(equals_ascii_ci("ab", "abc"));
    EXPECT_EQ(hex_digit_value('7'), 7);
    EXPECT_EQ(hex_digit_value('b'), 11);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST(PathText, IsUtf8BothWays) {
    EXPECT_EQ(path_to_utf8(path_from_utf8("录音/样本 1.wav")), "录音/样本 1.wav");
    EXPECT_EQ(path_from_utf8("录音/样本.wav").filename(), path_from_utf8("样本.wav"));
    // A Linux file name may hold any bytes; as text they must still be valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(path_to_utf8(std::filesystem::path("a\xff.wav"))));
}

} // namespace
} // namespace parlox
