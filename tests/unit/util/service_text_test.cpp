/*
 * Checks the clean-up of text received from a service before it is shown. One call to
 * service_text() masks secrets, turns control characters into spaces, repairs invalid UTF-8 and
 * cuts to a number of characters. The cases mostly probe how these steps affect each other.
 */
#include "parlox/util/service_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlox {
namespace {

TEST(ServiceText, MakesOneLineOfValidUtf8WithoutSecrets) {
    struct Case {
        const char* name;
        std::string text;
        Secrets secrets;
        std::size_t max_chars;
        std::string expected;
    };
    // Masking comes before the cut: "error: ***" has 10 characters, so a limit of 9 leaves two
    // stars. The longer of two overlapping secrets has to win, or "Bearer " would remain. Each
    // control character gives one space, so "\r\n" gives two.
    const Case cases[] = {
        {"control characters become spaces",
         "a\tb\r\nc\x1b[2J\x7f\xc2\x85",
         {},
         all_chars,
         "a b  c [2J  "},
        // A cut-off character is one ill-formed sequence.
        {"invalid UTF-8 becomes U+FFFD",
         "\xb9 x \xe4\xbd",
         {},
         all_chars,
         "\xef\xbf\xbd x \xef\xbf\xbd"},
        {"the key",
         "Authorization: Bearer sk-123",
         {"sk-123"},
         all_chars,
         "Authorization: Bearer ***"},
        {"every occurrence", "sk-1sk-1 and sk-1", {"sk-1"}, all_chars, "****** and ***"},
        {"the key as a server trims it",
         "x-api-key: sk-123.",
         {" sk-123\t"},
         all_chars,
         "x-api-key: ***."},
        {"the key before the cut, so no part of it shows",
         "error: sk-123456",
         {"sk-123456"},
         9,
         "error: **"},
        {"a key made of control characters", "k\x01\x02y", {"\x01\x02"}, all_chars, "k***y"},
        {"blank secrets are no secrets", "a b", {" ", ""}, all_chars, "a b"},
        {"a secret inside another",
         "Bearer sk-9 / sk-9",
         {"sk-9", "Bearer sk-9"},
         all_chars,
         "*** / ***"},
        {"the cut counts characters", "你好世界", {}, 2, "你好"},
        {"nothing to cut", "abc", {}, 3, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service_text(c.text, c.secrets, c.max_chars), c.expected) << c.name;
}

} // namespace
} // namespace parlox
