#pragma once

#include "parlox/terms/unicode.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// The few Unicode operations term protection needs. Apart from decode and to_valid_utf8,
// they expect valid UTF-8.
namespace parlox::terms::unicode {

struct Decoded {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes consumed, at least 1
    bool valid;
};

// Decodes the character at byte position `at` (which must be inside text). An ill-formed
// sequence consumes its maximal well-formed prefix, as the Unicode standard recommends.
Decoded decode(std::string_view text, std::size_t at);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// The White_Space property.
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

std::size_t char_count(std::string_view text);

} // namespace parlox::terms::unicode
