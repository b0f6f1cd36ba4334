#pragma once

#include <string>
#include <string_view>

// Byte-wise helpers for the ASCII parts of protocols (header names, schemes, hosts, hex
// digits, engine ids). Bytes outside ASCII pass through unchanged; for the lower-casing
// people read, see terms::to_lower.
namespace parlox {

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_ascii_lower(std::string_view text);

// Equal after folding A-Z to a-z.
bool equals_ascii_ci(std::string_view a, std::string_view b);

} // namespace parlox
