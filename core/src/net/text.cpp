/*
 * Turns the bytes of a response into UTF-8 text and checks the pieces of HTTP headers. decode_text
 * asks charset_of for the label in the Content-Type, sorts it with classify and picks a decoder,
 * falling back to repairing the bytes as UTF-8 when the label is missing, unknown or fails to
 * convert. The header checks are separate and keep characters out of a message that would break
 * its lines. No state is kept between calls.
 */
#include "parlox/net/text.hpp"

#include "parlox/util/ascii.hpp"
#include "parlox/util/charset.hpp"
#include "parlox/util/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace parlox {

namespace {

// windows-1252 bytes 0x80-0x9F; the rest of the range maps to the same code point.
constexpr std::array<std::uint16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Can't fail, as each byte stands for one code point: 0x80 becomes U+20AC through the table, and
// 0xE9 becomes U+00E9 directly.
std::string decode_cp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0)
            append_utf8(out, cp1252_high[byte - 0x80]);
        else
            append_utf8(out, byte);
    }
    return out;
}

// Other is not an error: decode_text still offers such a label to the system's converter.
enum class Charset { Utf8, Windows1252, Gb18030, Other };

// Label matching after the WHATWG Encoding Standard, for the labels servers use.
Charset classify(std::string_view label) {
    // The comparison is exact, so the label must come in lower case and trimmed, as charset_of
    // returns it.
    static constexpr std::string_view utf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8"};
    // Latin-1 and ASCII labels belong here because windows-1252 agrees with them on all printable
    // characters and adds some in 0x80-0x9F.
    static constexpr std::string_view cp1252[] = {
        "windows-1252", "x-cp1252",   "cp1252",      "iso-8859-1",     "iso8859-1",      "iso88591",
        "iso_8859-1",   "latin1",     "l1",          "us-ascii",       "ascii",          "cp819",
        "ibm819",       "iso-ir-100", "csisolatin1", "ansi_x3.4-1968", "iso_8859-1:1987"};
    // GB18030 extends GBK and GB2312, so one decoder serves all these labels.
    static constexpr std::string_view gb[] = {
        "gb18030",    "gbk",     "x-gbk",    "gb2312",    "gb_2312",
        "gb_2312-80", "chinese", "csgb2312", "iso-ir-58", "csiso58gb231280"};
    auto in = [&](const auto& list) {
        return std::find(std::begin(list), std::end(list), label) != std::end(list);
    };
    if (in(utf8))
        return Charset::Utf8;
    if (in(cp1252))
        return Charset::Windows1252;
    if (in(gb))
        return Charset::Gb18030;
    return Charset::Other;
}

} // namespace

// Gives the first charset parameter, unquoted and in lower case: text/html; Charset="UTF-8" yields
// utf-8.
std::optional<std::string> charset_of(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        // Drops the media type in the first round and the parameter just examined in later ones.
        // The next semicolon is found before any continue, so the loop moves on each time.
        content_type.remove_prefix(semicolon + 1);
        semicolon = content_type.find(';');
        auto parameter = trim_optional_space(content_type.substr(0, semicolon));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (!equals_ascii_ci(trim_optional_space(parameter.substr(0, equals)), "charset"))
            continue;
        auto value = trim_optional_space(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        auto charset = to_ascii_lower(trim_optional_space(value));
        // An empty value ends the search; a later charset parameter is not considered.
        if (charset.empty())
            return std::nullopt;
        return charset;
    }
    return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    auto charset = charset_of(content_type);
    if (!charset)
        return to_valid_utf8(bytes);
    switch (classify(*charset)) {
    case Charset::Utf8:
        return to_valid_utf8(bytes);
    case Charset::Windows1252:
        return decode_cp1252(bytes);
    case Charset::Gb18030:
        // When the conversion yields nothing, the bytes are treated as UTF-8, so the caller gets
        // text in any case.
        if (auto text = decode_charset(bytes, "GB18030"))
            return to_valid_utf8(*text);
        return to_valid_utf8(bytes);
    case Charset::Other:
        break;
    }
    // Only plain labels reach the system's converter; anything else is not a charset name.
    bool plain = std::all_of(charset->begin(), charset->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
    if (plain) {
        if (auto text = decode_charset(bytes, *charset))
            return to_valid_utf8(*text);
    }
    return to_valid_utf8(bytes);
}

// Accepts an HTTP token, which must not be empty. build_message also uses it for unknown request
// methods.
bool is_valid_header_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_alnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Refuses control characters other than tab, above all CR, LF and NUL. Bytes from 0x80 up pass,
// and so does an empty value.
bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

// Strips only spaces and tabs. The result points into the caller's bytes and lives no longer than
// they do.
std::string_view trim_optional_space(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace parlox
