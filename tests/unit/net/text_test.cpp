/*
 * Checks how response text and headers are handled. A charset label is read from a Content-Type
 * value, bytes in that charset become UTF-8, and header names and values are screened for
 * characters that may not appear in them. The decoding tests pass the whole Content-Type value, so
 * they also cover finding the label and choosing a decoder when there is none.
 */
#include "parlox/net/text.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

TEST(CharsetOf, ReadsTheParameter) {
    // A label comes back in lower case, without quotes or surrounding spaces. An empty label
    // counts as none, and the parameter name must match whole, so `charsetx` is not taken for
    // `charset`.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"text/plain; charset=UTF-8", "utf-8"},
        {"application/json;charset=\"GBK\"", "gbk"},
        {"text/html; q=1; Charset = iso-8859-1 ", "iso-8859-1"},
        {"application/json", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain; charsetx=utf-8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [content_type, expected] : cases)
        EXPECT_EQ(charset_of(content_type), expected) << content_type;
}

TEST(DecodeText, ByCharset) {
    struct Case {
        const char* content_type;
        std::string bytes;
        std::string expected;
    };
    // A missing or unknown charset falls back to UTF-8. The space in `"\x80 5"` ends the hex
    // escape, which would otherwise take in the 5.
    const Case cases[] = {
        {"", "h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"application/json", "{\"t\":\"\xE4\xBD\xA0\"}", "{\"t\":\"\xE4\xBD\xA0\"}"},
        {"text/plain; charset=utf-8", "\xE4\xBD\xA0\xE5\xA5\xBD", "你好"},
        {"text/plain; charset=iso-8859-1", "caf\xE9", "café"},
        {"text/plain; charset=latin1", "\xA3\xFF", "£ÿ"},
        // WHATWG maps the Latin-1 labels to windows-1252.
        {"text/plain; charset=us-ascii", "\x80 5", "€ 5"},
        {"text/plain; charset=windows-1252", "\x93q\x94", "“q”"},
        {"text/plain; charset=gbk", "\xC4\xE3\xBA\xC3", "你好"},
        {"text/plain; charset=GB2312", "\xC4\xE3\xBA\xC3", "你好"},
        {"text/plain; charset=gb18030", "\xC4\xE3\xBA\xC3", "你好"},
        {"text/plain; charset=no-such-charset", "ok \xE4\xBD\xA0", "ok 你"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes, c.content_type), c.expected) << c.content_type;
}

// GB18030's four-byte sequences reach beyond GBK; a system without GB18030 reads its GBK
// part only.
TEST(DecodeText, Gb18030FourByteSequences) {
    // U+0080.
    EXPECT_EQ(decode_text("a\x81\x30\x81\x30"
                          "b",
                          "text/plain; charset=gb18030"),
              "a\xC2\x80"
              "b");
}

TEST(DecodeText, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(decode_text("a\xFF"
                          "b",
                          ""),
              "a\xEF\xBF\xBD"
              "b");
    // A lone GBK lead byte at the end.
    auto gbk = decode_text("\xC4\xE3\xBA", "text/plain; charset=gbk");
    // C4 E3 is a complete pair, so only the unfinished BA turns into U+FFFD.
    EXPECT_EQ(gbk, "你\xEF\xBF\xBD");
}

TEST(HeaderSyntax, NamesAndValues) {
    EXPECT_TRUE(is_valid_header_name("Authorization"));
    EXPECT_TRUE(is_valid_header_name("X-Api-Key_2"));
    EXPECT_FALSE(is_valid_header_name(""));
    EXPECT_FALSE(is_valid_header_name("Bad Name"));
    EXPECT_FALSE(is_valid_header_name("Bad:Name"));

    EXPECT_TRUE(is_valid_header_value("Bearer sk-abc.DEF_123"));
    EXPECT_TRUE(is_valid_header_value("tab\tok"));
    EXPECT_TRUE(is_valid_header_value(""));
    EXPECT_TRUE(is_valid_header_value("\xE4\xBD\xA0"));
    EXPECT_FALSE(is_valid_header_value("line\r\nInjected: 1"));
    EXPECT_FALSE(is_valid_header_value("lf\n"));
    // The explicit length keeps the NUL; built from the pointer alone, the string would be plain
    // `nul`, which is valid.
    EXPECT_FALSE(is_valid_header_value(std::string("nul\0", 4)));
    EXPECT_FALSE(is_valid_header_value("del\x7F"));
}

} // namespace
} // namespace parlox
