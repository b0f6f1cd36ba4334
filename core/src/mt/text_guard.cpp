/*
 * Detects Han characters in UTF-8 text, mainly to notice a translation that contains them although
 * its target language should not. The text functions decode one code point at a time and test it
 * with is_cjk_char.
 */
#include "text_guard.hpp"
#include "parlox/util/ascii.hpp"

#include "parlox/util/text.hpp"

namespace parlox::mt {

// U+4E2D lies in the second range and counts; the hiragana U+3042 lies in none and does not.
bool is_cjk_char(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

bool contains_cjk(std::string_view text) {
    while (!text.empty()) {
        auto step = decode_utf8(text);
        if (is_cjk_char(step.code_point)) {
            return true;
        }
        text.remove_prefix(step.length);
    }
    return false;
}

double cjk_ratio(std::string_view text) {
    std::size_t total = 0;
    std::size_t cjk = 0;
    while (!text.empty()) {
        auto step = decode_utf8(text);
        // Characters are counted, not bytes: one ASCII letter and one Han character give 1 / 2 =
        // 0.5, though they take four bytes.
        ++total;
        cjk += is_cjk_char(step.code_point) ? 1 : 0;
        text.remove_prefix(step.length);
    }
    return total == 0 ? 0.0 : static_cast<double>(cjk) / static_cast<double>(total);
}

bool has_unexpected_han(std::string_view text, std::string_view target_language) {
    // Only the primary subtag matters: "zh-CN" and "zh_TW" both become "zh". Without a separator
    // the whole string is kept.
    auto primary = target_language.substr(0, target_language.find_first_of("-_"));
    if (equals_ascii_ci(primary, "zh") || equals_ascii_ci(primary, "ja")) {
        return false;
    }
    return contains_cjk(text);
}

} // namespace parlox::mt
