#include "unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace parlox::terms {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

struct FreeDeleter {
    void operator()(utf8proc_uint8_t* bytes) const { std::free(bytes); }
};

utf8proc_int32_t as_int(char32_t code_point) {
    return static_cast<utf8proc_int32_t>(code_point);
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = unicode::decode(text, at);
        out.push_back(decoded.code_point);
        at += decoded.length;
    }
    return out;
}

bool is_cased(char32_t code_point) {
    switch (utf8proc_category(as_int(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
        return true;
    default:
        break;
    }
    // Other_Lowercase and Other_Uppercase: most have a case mapping (circled letters, Roman
    // numerals); the ordinal indicators and the enclosed capitals below do not.
    static constexpr std::array<std::pair<char32_t, char32_t>, 5> unmapped = {{
        {0x00AA, 0x00AA},
        {0x00BA, 0x00BA},
        {0x1F130, 0x1F149},
        {0x1F150, 0x1F169},
        {0x1F170, 0x1F189},
    }};
    return utf8proc_tolower(as_int(code_point)) != as_int(code_point) ||
           utf8proc_toupper(as_int(code_point)) != as_int(code_point) ||
           std::ranges::any_of(unmapped, [&](const auto& range) {
               return code_point >= range.first && code_point <= range.second;
           });
}

bool is_case_ignorable(char32_t code_point) {
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    static constexpr std::array<char32_t, 17> word_inner = {
        0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
        0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    switch (utf8proc_category(as_int(code_point))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
        return true;
    default:
        return std::ranges::find(word_inner, code_point) != word_inner.end();
    }
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none after.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
    auto before = std::find_if_not(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - at),
                                   text.rend(), is_case_ignorable);
    if (before == text.rend() || !is_cased(*before))
        return false;
    auto after = std::find_if_not(text.begin() + static_cast<std::ptrdiff_t>(at + 1), text.end(),
                                  is_case_ignorable);
    return after == text.end() || !is_cased(*after);
}

} // namespace

namespace unicode {

Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1, true};

    std::size_t trailing = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        code_point = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return {replacement_character, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t i = 0; i < trailing; ++i, ++length) {
        if (at + length >= text.size())
            return {replacement_character, length, false};
        unsigned char next = byte(at + length);
        if (next < low || next > high)
            return {replacement_character, length, false};
        code_point = (code_point << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode(text, at);
        if (decoded.valid)
            out.append(text.substr(at, decoded.length));
        else
            append_utf8(out, replacement_character);
        at += decoded.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    auto put = [&](char32_t bits) {
        out.push_back(static_cast<char>(bits));
    };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

bool is_white_space(char32_t code_point) {
    return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
           code_point == 0xA0 || code_point == 0x1680 ||
           (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
           code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
           code_point == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto decoded = decode(text, start);
        if (!is_white_space(decoded.code_point))
            break;
        start += decoded.length;
    }
    return trim_end(text.substr(start));
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!is_white_space(decode(text, start).code_point))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace unicode

std::string nfkd(std::string_view text) {
    if (text.empty())
        return {};
    utf8proc_uint8_t* raw = nullptr;
    auto length = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &raw,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> mapped(raw);
    if (length < 0 || !mapped)
        return std::string(text); // only on ill-formed input or out of memory
    return std::string(reinterpret_cast<const char*>(mapped.get()),
                       static_cast<std::size_t>(length));
}

std::string to_lower(std::string_view text) {
    auto points = code_points(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        char32_t code_point = points[i];
        if (code_point == 0x03A3 && is_final_sigma(points, i)) {
            unicode::append_utf8(out, 0x03C2);
        } else if (code_point == 0x0130) {
            // The one unconditional lower-case mapping to two characters.
            unicode::append_utf8(out, U'i');
            unicode::append_utf8(out, 0x0307);
        } else {
            unicode::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(as_int(code_point))));
        }
    }
    return out;
}

} // namespace parlox::terms
