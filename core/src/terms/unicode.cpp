/*
 * Lower-cases UTF-8 text and brings it to NFKD form on top of utf8proc. Decomposition hands the
 * bytes to the library in one call. Lower-casing first decodes the whole text into an array of
 * code points, because the right form of a Greek sigma depends on the letters on both sides of it,
 * and then encodes the result one character at a time.
 */
#include "parlox/terms/unicode.hpp"

#include "parlox/util/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace parlox::terms {

namespace {

struct FreeDeleter {
    // utf8proc_map allocates its result with malloc, so the buffer must go back through free and
    // not delete.
    void operator()(utf8proc_uint8_t* bytes) const { std::free(bytes); }
};

utf8proc_int32_t as_int(char32_t code_point) {
    return static_cast<utf8proc_int32_t>(code_point);
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    // The byte count is an upper bound on the number of code points, so push_back never
    // reallocates. The loop ends because each step removes the bytes it decoded.
    out.reserve(text.size());
    while (!text.empty()) {
        auto step = decode_utf8(text);
        out.push_back(step.code_point);
        text.remove_prefix(step.length);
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
    // Catches cased characters outside the three letter categories by their mappings: U+2170, a
    // small Roman numeral, is a number by category but has the upper-case form U+2160.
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
    // A reverse iterator advanced by size - at points to the element at - 1. With 5 characters and
    // at = 4 it skips one and starts at index 3; with at = 0 it equals rend(), so a leading sigma
    // is not final.
    auto before = std::find_if_not(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - at),
                                   text.rend(), is_case_ignorable);
    if (before == text.rend() || !is_cased(*before))
        return false;
    auto after = std::find_if_not(text.begin() + static_cast<std::ptrdiff_t>(at + 1), text.end(),
                                  is_case_ignorable);
    return after == text.end() || !is_cased(*after);
}

} // namespace

std::string nfkd(std::string_view text) {
    // An empty view may hold a null data pointer, so it is answered before the library call.
    if (text.empty())
        return {};
    utf8proc_uint8_t* raw = nullptr;
    auto length = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &raw,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
    // Takes ownership before the length is checked, so the buffer is freed on the failure return
    // too.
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
        // In "ΟΔΟΣ" the sigma at index 3 has a cased letter before it and none after, so it
        // becomes ς; a lone "Σ" becomes σ.
        if (code_point == 0x03A3 && is_final_sigma(points, i)) {
            append_utf8(out, 0x03C2);
        } else if (code_point == 0x0130) {
            // The one unconditional lower-case mapping to two characters.
            append_utf8(out, U'i');
            append_utf8(out, 0x0307);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(as_int(code_point))));
        }
    }
    return out;
}

} // namespace parlox::terms
