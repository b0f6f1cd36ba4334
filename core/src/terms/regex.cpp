/*
 * Wraps PCRE2 behind byte offsets and optionals. compile() is the common way in: fixed() adds an
 * abort on failure and literal() escapes its text first. find() does a single search with its own
 * match data, and for_each_match() repeats it, using next_char() to get past empty matches.
 */
#include "regex.hpp"

#include "parlox/util/ascii.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace parlox::terms {

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

PCRE2_SPTR as_pcre(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

} // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, Case case_mode) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (case_mode == Case::Insensitive)
        options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(as_pcre(pattern), pattern.size(), options, &error, &error_offset, nullptr);
    if (!code)
        return std::nullopt;
    return Regex(code);
}

Regex Regex::fixed(std::string_view pattern) {
    auto regex = compile(pattern, Case::Sensitive);
    if (!regex) {
        std::fprintf(stderr, "built-in pattern does not compile: %.*s\n",
                     static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    return std::move(*regex);
}

std::optional<Regex> Regex::literal(std::string_view text, Case case_mode) {
    // A backslash makes any ASCII non-alphanumeric literal; other characters already are.
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // "C++" becomes "C\+\+". Letters and digits must stay bare, since a backslash would give
        // them a meaning, as in "\d".
        if (byte >= 0x20 && byte < 0x7F && !is_ascii_alnum(c))
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return compile(escaped, case_mode);
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size())
        return std::nullopt;
    // Fresh match data for each call keeps all mutable state out of the Regex, which is what
    // allows concurrent use.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(m_code.get(), nullptr));
    if (!data)
        return std::nullopt;
    int result =
        pcre2_match(m_code.get(), as_pcre(subject), subject.size(), from, 0, data.get(), nullptr);
    // A match returns one more than the highest group that took part; no match and errors are
    // negative. Zero would mean too few slots, which data sized from the pattern rules out.
    if (result <= 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Match match{{ovector[0], ovector[1]}, std::nullopt};
    // An unset group holds PCRE2_UNSET in both slots.
    if (result > 1 && ovector[2] != PCRE2_UNSET)
        match.group1 = Span{ovector[2], ovector[3]};
    return match;
}

// Steps over continuation bytes to the next character: from 0 in "é" it returns 2. At the end of
// the subject it returns size + 1, which ends the loop in for_each_match().
std::size_t Regex::next_char(std::string_view subject, std::size_t at) {
    ++at;
    while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace parlox::terms
