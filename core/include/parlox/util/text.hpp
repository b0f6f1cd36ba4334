#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 layer of the program. Text is read the way browsers read it: each maximal
// ill-formed subsequence (a stray byte, a cut-off sequence, an overlong form, a surrogate,
// a value past U+10FFFF) reads as one U+FFFD, so a walk always advances, never reads past
// the end, and agrees with the page about where characters begin.
namespace parlox {

struct Utf8Step {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes consumed: at least 1, 0 only for empty text
    bool valid;
};

// The character at the start of text.
Utf8Step decode_utf8(std::string_view text);

// Writes the code point; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Number of characters (code points, ill-formed sequences counting one each).
std::size_t count_chars(std::string_view text);

// The first `count` characters.
std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode White_Space.
bool is_unicode_space(char32_t code_point);

// Strips Unicode white space; ill-formed bytes are text, never space.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// Text as the character data of markup (XML, SVG, WebVTT cues): "&", "<" and ">" escaped, the
// code points XML cannot carry (most control characters, U+FFFE, U+FFFF) left out, and each
// ill-formed sequence written as U+FFFD.
std::string escape_markup(std::string_view text);

} // namespace parlox
