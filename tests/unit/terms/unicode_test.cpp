#include "parlox/terms/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlox::terms {
namespace {

// Expected values are what a browser's toLowerCase answers.
TEST(ToLower, MatchesTheBrowsersFullLowerCasing) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"Straße ÀÉ ПРИ", "straße àé при"},
        {"\u0130", "i\u0307"},       // the one mapping to two characters
        {"\u01C5\u1E9E", "\u01C6ß"}, // title case, capital sharp s
        {"\u2126\u212A", "ωk"},      // ohm and kelvin signs
        {"ＡⅫⒶ", "ａⅻⓐ"},            // full-width, Roman numeral, circled
        {"ΟΔΟΣ", "οδος"},            // final sigma
        {"Σ", "σ"},                  // alone it is not final
        {"ΑΣΑ ΑΣ. ΑΣ\u0301", "ασα ας. ας\u0301"},
        {"\u00AAΣ \U0001F130Σ", "\u00AAς \U0001F130ς"}, // cased letters without a mapping
        {"\u02B0Σ", "\u02B0σ"},                         // a modifier letter is skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_lower(c.text), c.lowered) << c.text;
}

TEST(Nfkd, DecomposesCompatibilityForms) {
    EXPECT_EQ(nfkd("ﬁ Ａ Caf\u00E9 ①"), "fi A Cafe\u0301 1");
    EXPECT_EQ(nfkd(""), "");
}

} // namespace
} // namespace parlox::terms
