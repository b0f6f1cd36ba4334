#pragma once

#include <string_view>

namespace parlox::mt {

// Han ideographs only: kana, Hangul, CJK punctuation and full-width forms do not count.
bool is_cjk_char(char32_t code_point);
bool contains_cjk(std::string_view text);
// CJK characters over all characters; 0.0 for an empty text.
double cjk_ratio(std::string_view text);
// True when a translation holds Han characters although its target is neither Chinese
// nor Japanese.
bool has_unexpected_han(std::string_view text, std::string_view target_language);

} // namespace parlox::mt
