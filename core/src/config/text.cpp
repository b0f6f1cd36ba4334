/*
 * Checks UTF-8 and trims Unicode white space, with decode reading one character at a time for
 * both. is_valid_utf8 steps forward by each decoded length, while trim moves inward from both
 * ends. The result of trim is a view into the caller's text, which must outlive it.
 */
#include "text.hpp"

#include <cstddef>
#include <optional>

namespace parlox::config_text {

namespace {

struct Char {
    char32_t code_point;
    std::size_t length;
};

// The well-formed character starting at `at`, or nothing.
std::optional<Char> decode(std::string_view text, std::size_t at) {
    // char may be signed, so without the cast bytes from 0x80 up could compare as negative. The
    // caller must pass a position inside the text.
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return Char{lead, 1};

    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    // C0 and C1 could only start overlong forms, and bytes above F4 would exceed the Unicode
    // range, so none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // Each following byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
        // ideographic space.
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms, such as E0 80 80 for 0, as well as surrogates and values past the
    // last code point.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    return Char{code_point, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto c = decode(text, at);
        if (!c)
            return false;
        at += c->length;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto c = decode(text, start);
        if (!c || !is_white_space(c->code_point))
            break;
        start += c->length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character; at most four bytes.
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 &&
               (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        auto c = decode(text, lead);
        // The character must end exactly at end. In 20 80 the space decodes with length 1 and
        // leaves a stray byte, so both bytes are kept as text.
        if (!c || lead + c->length != end || !is_white_space(c->code_point))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

} // namespace parlox::config_text
