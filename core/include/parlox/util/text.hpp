#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlox {

// One step through UTF-8 text. Malformed bytes decode as U+FFFD one byte at a time, so a
// walk always advances and never reads past the end.
struct Utf8Step {
    char32_t code_point;
    std::size_t length; // bytes consumed, at least 1
};
Utf8Step decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Number of code points (Unicode scalar values) in the text.
std::size_t count_chars(std::string_view text);

// The first `count` code points.
std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode White_Space.
bool is_unicode_space(char32_t code_point);

// Strips Unicode white space from both ends.
std::string_view trim(std::string_view text);

// Equal bytes after folding ASCII A-Z to lower case; other characters compare exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b);

inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace parlox
