#include "parlox/util/charset.hpp"

#include "parlox/util/ascii.hpp"
#include "parlox/util/text.hpp"

#include "wide.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace parlox {

namespace {

constexpr UINT gb18030 = 54936;
constexpr UINT gbk = 936;

// Charset labels (lower case) and the Windows code pages that decode them.
constexpr std::pair<std::string_view, UINT> code_pages[] = {
    {"gb18030", gb18030},   {"gbk", gbk},         {"x-gbk", gbk},          {"gb2312", gbk},
    {"gb_2312", gbk},       {"gb_2312-80", gbk},  {"chinese", gbk},        {"csgb2312", gbk},
    {"iso-ir-58", gbk},     {"big5", 950},        {"big5-hkscs", 950},     {"cn-big5", 950},
    {"x-x-big5", 950},      {"shift_jis", 932},   {"shift-jis", 932},      {"sjis", 932},
    {"ms_kanji", 932},      {"windows-31j", 932}, {"x-sjis", 932},         {"euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"euc-kr", 949},      {"ks_c_5601-1987", 949}, {"windows-949", 949},
    {"koi8-r", 20866},      {"koi8-u", 21866},    {"ibm866", 866},         {"macintosh", 10000},
    {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},    {"us-ascii", 20127},     {"ascii", 20127},
    {"latin1", 28591},
};

std::optional<UINT> number_after(std::string_view label, std::string_view prefix) {
    if (!label.starts_with(prefix))
        return std::nullopt;
    auto digits = label.substr(prefix.size());
    UINT number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// The code page of a label: the table above, windows-NNNN and cpNNN, iso-8859-N.
std::optional<UINT> code_page_of(const std::string& charset) {
    auto label = to_ascii_lower(charset);
    for (const auto& [name, page] : code_pages) {
        if (label == name)
            return page;
    }
    if (auto page = number_after(label, "windows-"))
        return page;
    if (auto page = number_after(label, "cp"))
        return page;
    if (auto part = number_after(label, "iso-8859-"); part && *part >= 1 && *part <= 16)
        return 28590 + *part;
    return std::nullopt;
}

// The ISO-2022 and ISCII code pages refuse the strictness flags; they replace instead.
bool is_lenient(UINT page) {
    return (page >= 50220 && page <= 50229) || (page >= 57002 && page <= 57011);
}

// Decodes one whole run, or nothing when it holds a byte the code page cannot convert.
std::optional<std::wstring> decode_strictly(UINT page, std::string_view bytes) {
    DWORD flags = is_lenient(page) ? 0 : MB_ERR_INVALID_CHARS;
    auto size = static_cast<int>(bytes.size());
    int length = MultiByteToWideChar(page, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(page, flags, bytes.data(), size, wide.data(), length);
    return wide;
}

std::optional<UINT> usable_code_page(const std::string& charset) {
    auto page = code_page_of(charset);
    // A system without GB18030 still has its GBK subset, which is nearly all Chinese text.
    if (page == gb18030 && !IsValidCodePage(gb18030))
        page = gbk;
    if (!page || !IsValidCodePage(*page))
        return std::nullopt;
    return page;
}

} // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
    auto page = usable_code_page(charset);
    if (!page)
        return std::nullopt;
    if (bytes.empty())
        return std::string();
    if (auto whole = decode_strictly(*page, bytes))
        return windows::narrow(*whole);

    // Character by character: the shortest run of up to four bytes that converts is one
    // character; a byte that starts none becomes U+FFFD.
    std::string out;
    while (!bytes.empty()) {
        std::size_t used = 0;
        for (std::size_t length = 1; length <= std::min<std::size_t>(4, bytes.size()); ++length) {
            if (auto one = decode_strictly(*page, bytes.substr(0, length))) {
                out += windows::narrow(*one);
                used = length;
                break;
            }
        }
        if (used == 0) {
            append_utf8(out, 0xFFFD);
            used = 1;
        }
        bytes.remove_prefix(used);
    }
    return out;
}

std::optional<std::string> encode_charset(std::string_view utf8, const std::string& charset) {
    auto page = usable_code_page(charset);
    if (!page)
        return std::nullopt;
    auto wide = windows::widen(utf8);
    if (wide.empty())
        return std::string();
    // UTF-8 and GB18030 take no flags and encode everything; the others say whether a
    // character had no place in the code page.
    bool complete = *page == CP_UTF8 || *page == gb18030 || is_lenient(*page);
    BOOL defaulted = FALSE;
    auto size = static_cast<int>(wide.size());
    DWORD flags = complete ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* missing = complete ? nullptr : &defaulted;
    int length = WideCharToMultiByte(*page, flags, wide.data(), size, nullptr, 0, nullptr, missing);
    if (length <= 0 || defaulted)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(*page, flags, wide.data(), size, out.data(), length, nullptr, missing);
    return out;
}

} // namespace parlox
