/*
 * Decodes, encodes, measures, trims and escapes UTF-8 text that may be malformed. decode_utf8
 * reads one character off the front, and the functions that walk text build on it, advancing by
 * the length it returns. For non-empty input that length is at least 1, even on a bad byte, which
 * is what makes their loops end. A malformed sequence therefore counts as one character, and where
 * text is rebuilt it becomes one U+FFFD.
 */
#include "parlox/util/text.hpp"

namespace parlox {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

} // namespace

Utf8Step decode_utf8(std::string_view text) {
    // Empty input is the one case that gives length 0, so callers loop only while text remains.
    if (text.empty())
        return {replacement, 0, false};
    auto byte = [&](std::size_t at) {
        return static_cast<unsigned char>(text[at]);
    };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};

    // The bounds of the first continuation byte exclude overlong forms, surrogates and
    // values past U+10FFFF, so every sequence that passes is a scalar value.
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0FU;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07U;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {replacement, 1, false};
    }
    for (std::size_t at = 1; at < length; ++at) {
        // A failed sequence reports the bytes accepted so far and leaves the offending byte for
        // the next call: E2 82 41 gives an invalid step of length 2, and the following step reads
        // 41 as 'A'.
        if (at == text.size() || byte(at) < low || byte(at) > high)
            return {replacement, at, false};
        code_point = (code_point << 6U) | (byte(at) & 0x3FU);
        // Only the second byte of a sequence can have narrowed bounds; later ones take the full
        // range 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

// Surrogates and values past U+10FFFF are written as U+FFFD, so the output stays valid. U+20AC,
// for example, becomes the three bytes E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        code_point = replacement;
    auto put = [&](char32_t bits) {
        out.push_back(static_cast<char>(bits));
    };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0U | (code_point >> 6U));
        put(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x10000) {
        put(0xE0U | (code_point >> 12U));
        put(0x80U | ((code_point >> 6U) & 0x3FU));
        put(0x80U | (code_point & 0x3FU));
    } else {
        put(0xF0U | (code_point >> 18U));
        put(0x80U | ((code_point >> 12U) & 0x3FU));
        put(0x80U | ((code_point >> 6U) & 0x3FU));
        put(0x80U | (code_point & 0x3FU));
    }
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto step = decode_utf8(text);
        if (!step.valid)
            return false;
        text.remove_prefix(step.length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // The reserve is only a first guess: a lone bad byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    while (!text.empty()) {
        auto step = decode_utf8(text);
        if (step.valid)
            out.append(text.substr(0, step.length));
        else
            append_utf8(out, replacement);
        text.remove_prefix(step.length);
    }
    return out;
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count)
        text.remove_prefix(decode_utf8(text).length);
    return count;
}

// The cut falls between decoded steps, not inside a character; a count beyond the text returns all
// of it.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count && bytes < text.size(); ++i)
        bytes += decode_utf8(text.substr(bytes)).length;
    return text.substr(0, bytes);
}

bool is_unicode_space(char32_t code_point) {
    switch (code_point) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (code_point >= 0x09 && code_point <= 0x0D) ||
               (code_point >= 0x2000 && code_point <= 0x200A);
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        auto step = decode_utf8(text);
        if (!step.valid || !is_unicode_space(step.code_point))
            break;
        text.remove_prefix(step.length);
    }
    return trim_end(text);
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // The last character begins at most three bytes before the end.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start]))
            --start;
        auto step = decode_utf8(text.substr(start));
        // The character has to finish exactly at the end of the text. For 41 80 the search backs
        // up to 41, which decodes to one byte of the two, so trimming stops at the stray 80.
        if (!step.valid || start + step.length != text.size() || !is_unicode_space(step.code_point))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto step = decode_utf8(text.substr(at));
        at += step.length;
        auto c = step.code_point;
        // XML 1.0 does not allow these code points even when escaped, so they are dropped;
        // malformed bytes arrive here as U+FFFD and are kept.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            continue;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            append_utf8(out, c);
        }
    }
    return out;
}

} // namespace parlox
