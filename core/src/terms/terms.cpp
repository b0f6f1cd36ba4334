/*
 * Finds technical terms in a sentence and carries them unchanged through a translation.
 * detect_terms() gathers candidates from patterns, word lists and the user's own terms;
 * sentinelize() swaps them for numbered placeholders, sentinel_instructions() describes those to
 * the translator, and restore() puts the terms back. Terms that got lost can be appended at the
 * end of the text. Public functions repair their input to valid UTF-8 before it reaches the regex
 * helpers, which depend on that.
 */
#include "parlox/terms/terms.hpp"

#include "parlox/terms/unicode.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/text.hpp"

#include "regex.hpp"
#include "word_lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace parlox::terms {

namespace {

// The built-in patterns, compiled together on first use; C++ makes that initialisation
// race-free, and afterwards they are only read.
struct Patterns {
    // Whole-term shape tests.
    Regex allcaps = Regex::fixed(R"(\A[A-Z][A-Z0-9]{1,}\z)");
    // Exactly one separator is allowed between parts: "node.js" and "foo-bar" match, "a..b" does
    // not.
    Regex separated = Regex::fixed(R"(\A[A-Za-z0-9]+(?:[._\-][A-Za-z0-9]+)+\z)");
    // Needs a capital after at least one letter, so "GitHub" and "gitHub" match but "Github" does
    // not.
    Regex camel = Regex::fixed(R"(\A[A-Za-z]+[A-Z][A-Za-z0-9]*\z)");
    Regex cpp = Regex::fixed(R"(\A(?:C\+\+|C#|\.NET)\z)");
    // Scans of a sentence.
    Regex scan_allcaps = Regex::fixed(R"(\b[A-Z][A-Z0-9]{1,}\b)");
    Regex scan_separated = Regex::fixed(R"(\b[A-Za-z0-9]+(?:[._\-][A-Za-z0-9]+)+\b)");
    Regex scan_camel = Regex::fixed(R"(\b[A-Za-z]+[A-Z][A-Za-z0-9]*\b)");
    // No "\b" follows "C++" or "C#": after a symbol it would demand a word character, and the term
    // would be missed before a space.
    Regex scan_cpp = Regex::fixed(R"(\b(?:C\+\+|C#)|\.NET\b)");
    Regex scan_wordish = Regex::fixed(R"(\b[A-Za-z0-9]+\b)");
    Regex scan_dotfile = Regex::fixed(R"(\.[A-Za-z][A-Za-z0-9_-]{1,})");
    // Sentinels a service re-bracketed, padded or left unclosed; group 1 is the number.
    // "⟫" closes "⟪"; without it "⟪3⟫" would leave a stray bracket behind.
    Regex sentinel_loose = Regex::fixed(R"([⟦⟪\[【]\s*([0-9]{1,2})\s*[⟧⟩⟫\]】]?)");
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

bool is_ascii_word(char c) {
    return is_ascii_alnum(c) || c == '_';
}

std::string_view slice(std::string_view text, Regex::Span span) {
    return text.substr(span.start, span.end - span.start);
}

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::ranges::find(list, word) != list.end();
}

// The operations below expect valid UTF-8; the public functions repair their input first.

bool contains_word(std::string_view text, std::string_view word) {
    // An empty pattern would "match" between any two non-word characters.
    if (word.empty())
        return false;
    auto pattern = Regex::literal(word, Regex::Case::Insensitive);
    if (!pattern)
        return false;
    bool found = false;
    pattern->for_each_match(text, [&](const Regex::Match& match) {
        // An occurrence inside a longer word does not end the search. In "digital Git" the first
        // hit, within "digital", is rejected and the second is accepted.
        found = boundary_ok(text, match.whole.start, match.whole.end);
        return !found;
    });
    return found;
}

// The comparison form for the word lists: compatibility characters are decomposed, letters lowered
// and white space runs reduced to one space. Full-width "ＡＰＩ" becomes "api".
std::string normalized(std::string_view text) {
    std::string lowered = to_lower(nfkd(text));
    std::string out;
    out.reserve(lowered.size());
    bool in_space = false;
    for (std::size_t at = 0; at < lowered.size();) {
        auto decoded = decode_utf8(std::string_view(lowered).substr(at));
        if (is_unicode_space(decoded.code_point)) {
            if (!in_space)
                out.push_back(' ');
            in_space = true;
        } else {
            out.append(lowered, at, decoded.length);
            in_space = false;
        }
        at += decoded.length;
    }
    // Runs are already collapsed, so at most one space is left at either end. Text made only of
    // white space becomes empty.
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The first hit decides, so shape comes before the lists: "GitHub" is Morph even if it is also a
// listed name. Proper names must match in exact spelling, while dictionary entries are compared
// with the normalized text and so have to be stored in that form.
std::optional<Layer> classify(std::string_view trimmed) {
    if (patterns().allcaps.matches(trimmed) || is_digit_alpha(trimmed) ||
        patterns().separated.matches(trimmed) || patterns().camel.matches(trimmed) ||
        patterns().cpp.matches(trimmed))
        return Layer::Morph;
    if (in_list(lists::proper_names, trimmed))
        return Layer::Proper;
    if (in_list(lists::dictionary, normalized(trimmed)))
        return Layer::Dict;
    return std::nullopt;
}

// The dictionary phrases, longest first, so that a longer phrase claims its spelling first.
const std::vector<std::string_view>& dictionary_phrases() {
    static const std::vector<std::string_view> phrases = [] {
        std::vector<std::string_view> out;
        std::ranges::copy_if(lists::dictionary, std::back_inserter(out),
                             [](std::string_view entry) { return entry.contains(' '); });
        std::ranges::stable_sort(out, std::ranges::greater{}, &std::string_view::size);
        return out;
    }();
    return phrases;
}

// The working list of detection: each text once, a later non-shape layer replacing Morph.
class TermCollector {
public:
    void add(std::string_view candidate, Layer layer) {
        auto text = trim(candidate);
        // Stop words are compared in normalized form, so their case in the sentence does not
        // matter. This applies to every source, user terms included.
        if (text.empty() || in_list(lists::stop_words, normalized(text)))
            return;
        // The comparison is exact, so "API" and "api" are held as two terms.
        auto held = std::ranges::find(m_terms, text, &DetectedTerm::text);
        if (held == m_terms.end())
            m_terms.push_back({std::string(text), layer});
        else if (layer != Layer::Morph && held->layer == Layer::Morph)
            held->layer = layer;
    }

    std::vector<DetectedTerm> finish() && {
        // classify() has the last word, and the layer given to add() survives only where it finds
        // nothing. A user term "GitHub" was added as Proper but ends as Morph.
        for (auto& term : m_terms)
            term.layer = classify(term.text).value_or(term.layer);
        std::vector<std::string> keys;
        keys.reserve(m_terms.size());
        for (const auto& term : m_terms)
            keys.push_back(to_lower(term.text));
        // Sorts indices instead of the terms, so each key stays paired with its term. Terms that
        // differ only in case keep the order in which they were added.
        std::vector<std::size_t> order(m_terms.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::ranges::stable_sort(order, {},
                                 [&](std::size_t i) -> const std::string& { return keys[i]; });
        std::vector<DetectedTerm> sorted;
        sorted.reserve(m_terms.size());
        for (std::size_t i : order)
            sorted.push_back(std::move(m_terms[i]));
        return sorted;
    }

private:
    std::vector<DetectedTerm> m_terms;
};

void add_scan(TermCollector& terms, const Regex& scan, std::string_view text) {
    scan.for_each_match(text, [&](const Regex::Match& match) {
        terms.add(slice(text, match.whole), Layer::Morph);
        return true;
    });
}

// A stretch of the sentence during sentinel insertion: plain text, or a placed sentinel that
// later terms must not search inside.
struct Piece {
    std::string text;
    std::optional<SentinelNumber> sentinel;
};

// Replaces the standalone matches of pattern in the plain pieces; false when there were none.
// Plain pieces border only on sentinels or the ends of the text, both boundaries, so testing
// a piece on its own gives the same answer as testing the whole working text.
bool place_sentinels(std::vector<Piece>& pieces, const Regex& pattern, SentinelNumber number) {
    std::vector<Piece> out;
    bool placed = false;
    for (auto& piece : pieces) {
        if (piece.sentinel) {
            // Moving is fine even if nothing gets placed and the old list stays in use: the text
            // of a sentinel piece is empty and its number remains after the move.
            out.push_back(std::move(piece));
            continue;
        }
        std::string_view text = piece.text;
        // Everything before this offset has been copied out. A rejected match does not advance it,
        // so its text stays in the next plain piece: searching "Git" in "use Git, digit" gives
        // "use ", a sentinel and ", digit".
        std::size_t kept = 0;
        pattern.for_each_match(text, [&](const Regex::Match& match) {
            if (boundary_ok(text, match.whole.start, match.whole.end)) {
                if (match.whole.start > kept)
                    out.push_back({std::string(text.substr(kept, match.whole.start - kept)), {}});
                out.push_back({{}, number});
                kept = match.whole.end;
                placed = true;
            }
            return true;
        });
        if (kept < text.size())
            out.push_back({std::string(text.substr(kept)), {}});
    }
    if (placed)
        pieces = std::move(out);
    return placed;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // Searching resumes behind the inserted text, so a replacement that itself contains the
    // sentinel cannot cause an endless loop. The searched text must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Replaces the first damaged sentinel carrying exactly this number; false when there is none.
bool replace_loose(std::string& text, SentinelNumber number, std::string_view replacement) {
    // Numbers are compared as text, so looking for 1 does not accept a bracketed 12.
    const std::string digits = std::to_string(number);
    std::optional<Regex::Span> found;
    patterns().sentinel_loose.for_each_match(text, [&](const Regex::Match& match) {
        if (match.group1 && slice(text, *match.group1) == digits)
            found = match.whole;
        return !found;
    });
    if (!found)
        return false;
    // Done after the search, because the visitor's offsets refer to the unchanged text.
    text.replace(found->start, found->end - found->start, replacement);
    return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        // Compares addresses, not contents, so a later part equal to the first still gets its
        // separator.
        if (&part != &parts.front())
            out.append(separator);
        out.append(part);
    }
    return out;
}

} // namespace

std::string_view layer_name(Layer layer) {
    switch (layer) {
    case Layer::Morph:
        return "morph";
    case Layer::Proper:
        return "proper";
    case Layer::Dict:
        return "dict";
    }
    return "morph";
}

// restore() searches for exactly this spelling and sentinel_instructions() quotes it, so a change
// here has to be made there as well.
std::string sentinel(SentinelNumber number) {
    return fmt::format("⟦{}⟧", number);
}

std::string normalize(std::string_view term) {
    return normalized(to_valid_utf8(term));
}

// Requires both a digit and a letter, all ASCII: "H264" and "3d" qualify, "2024" and "abc" do not.
bool is_digit_alpha(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_ascii_alnum) &&
           std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
           std::ranges::any_of(text, [](char c) { return !(c >= '0' && c <= '9'); });
}

// Takes a half-open byte range. "Git" stands alone in "用Git提交", since Chinese characters count as
// boundaries, but not in "GitHub", where "H" follows. A range outside the text gives false.
bool boundary_ok(std::string_view text, std::size_t start, std::size_t end) {
    if (start > end || end > text.size())
        return false;
    // Bytes of multi-byte characters are never ASCII, so looking at one byte each side is
    // enough, whatever the encoding's state.
    bool open_before = start == 0 || !is_ascii_word(text[start - 1]);
    bool open_after = end == text.size() || !is_ascii_word(text[end]);
    return open_before && open_after;
}

bool contains_word_ci(std::string_view text, std::string_view word) {
    return contains_word(to_valid_utf8(text), to_valid_utf8(word));
}

std::optional<Layer> dict_layer(std::string_view term) {
    return classify(trim(to_valid_utf8(term)));
}

Layer term_layer(std::string_view term) {
    return dict_layer(term).value_or(Layer::Morph);
}

std::vector<DetectedTerm> detect_terms(std::string_view sentence,
                                       std::span<const std::string> user_terms) {
    const std::string text = to_valid_utf8(sentence);
    TermCollector terms;

    // Phrases keep the sentence's own spelling ("Pull Request").
    for (auto phrase : dictionary_phrases()) {
        auto pattern = Regex::literal(phrase, Regex::Case::Insensitive);
        // One occurrence is enough, as the collector holds each spelling once.
        if (auto match = pattern ? pattern->find(text) : std::nullopt)
            terms.add(slice(text, match->whole), Layer::Dict);
    }

    for (const Regex* scan : {&patterns().scan_allcaps, &patterns().scan_separated,
                              &patterns().scan_camel, &patterns().scan_cpp})
        add_scan(terms, *scan, text);

    patterns().scan_wordish.for_each_match(text, [&](const Regex::Match& match) {
        // Catches mixes such as "mp3" or "3d" that have no capitals and therefore slip past the
        // other scans.
        auto word = slice(text, match.whole);
        if (is_digit_alpha(word))
            terms.add(word, Layer::Morph);
        return true;
    });

    // ".env" on its own, not the suffix of "config.yaml" or "a..b".
    patterns().scan_dotfile.for_each_match(text, [&](const Regex::Match& match) {
        auto start = match.whole.start;
        if (start == 0 || !(is_ascii_word(text[start - 1]) || text[start - 1] == '.'))
            terms.add(slice(text, match.whole), Layer::Morph);
        return true;
    });

    for (auto name : lists::proper_names) {
        // The list's spelling is added, not the sentence's, although the search ignores case.
        if (contains_word(text, name))
            terms.add(name, Layer::Proper);
    }
    for (auto word : lists::dictionary) {
        // Entries with a space were already handled as phrases above.
        if (!word.contains(' ') && contains_word(text, word))
            terms.add(word, Layer::Dict);
    }
    // User terms are added whether or not the sentence contains them. An absent one does no harm
    // later, as sentinelize() places nothing for it.
    for (const auto& user_term : user_terms)
        terms.add(to_valid_utf8(user_term), Layer::Proper);

    return std::move(terms).finish();
}

Sentinelized sentinelize(std::string_view sentence, std::span<const DetectedTerm> terms) {
    std::vector<std::string> texts;
    texts.reserve(terms.size());
    for (const auto& term : terms)
        texts.push_back(to_valid_utf8(term.text));

    // Longest first, so "Git" is not cut out of "GitHub"; numbers follow this order.
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Terms of equal length keep their given order. Of "API" and "api" the first takes every
    // occurrence and the second finds none.
    std::ranges::stable_sort(order, std::ranges::greater{},
                             [&](std::size_t i) { return count_chars(texts[i]); });

    Sentinelized result;
    std::vector<Piece> pieces{{to_valid_utf8(sentence), {}}};
    // The number is the position in this order, so a term that is not found leaves a gap. With
    // "GitHub" and "Git" and the sentence "push Git", number 0 goes unused and the result is "push
    // ⟦1⟧".
    for (SentinelNumber number = 0; number < order.size(); ++number) {
        const std::string& text = texts[order[number]];
        if (text.empty())
            continue;
        auto pattern = Regex::literal(text, Regex::Case::Insensitive);
        // Only placed terms are recorded, so restore() does not look for the others. The stored
        // text is the term's spelling, which means that a "github" in the sentence comes back as
        // the term writes it.
        if (pattern && place_sentinels(pieces, *pattern, number))
            result.replacements.emplace(number, text);
    }
    for (const auto& piece : pieces)
        result.text += piece.sentinel ? sentinel(*piece.sentinel) : piece.text;
    return result;
}

// Names all the given terms, including those that received no sentinel. The text opens with a line
// break, so it can follow other instructions directly.
std::string sentinel_instructions(std::span<const DetectedTerm> terms) {
    if (terms.empty())
        return {};
    std::vector<std::string> texts;
    for (const auto& term : terms)
        texts.push_back(to_valid_utf8(term.text));
    return fmt::format(
        "\n注意：句中的 ⟦N⟧ 是术语占位符（例如 ⟦0⟧）。你必须把它们**原样保留**在译文里，"
        "不要翻译、不要改写、不要删除。这些术语是：{}。",
        join(texts, ", "));
}

Restored restore(std::string_view translation, const Sentinelized& sentinelized) {
    Restored result{to_valid_utf8(translation), {}};
    for (const auto& [number, replacement] : sentinelized.replacements) {
        const std::string text = to_valid_utf8(replacement);
        const std::string exact = sentinel(number);
        // An intact sentinel is replaced wherever it occurs. Failing that, only the first damaged
        // form is repaired, such as "[ 0 ]" for number 0, and a term with neither is reported as
        // missing.
        if (result.text.find(exact) != std::string::npos)
            replace_all(result.text, exact, text);
        else if (!replace_loose(result.text, number, text))
            result.missing.push_back(text);
    }
    return result;
}

std::vector<std::string> missing_terms(std::string_view text, std::span<const std::string> terms) {
    const std::string valid_text = to_valid_utf8(text);
    std::vector<std::string> missing;
    for (const auto& term : terms) {
        std::string valid_term = to_valid_utf8(term);
        // The test ignores case and wants a standalone word, so "Git" counts as missing from a
        // text that only has "GitHub".
        if (!contains_word(valid_text, valid_term))
            missing.push_back(std::move(valid_term));
    }
    return missing;
}

std::string append_missing(std::string_view translation, std::span<const std::string> missing) {
    std::string text = to_valid_utf8(translation);
    if (missing.empty())
        return text;

    std::vector<std::string> entries;
    std::vector<std::string> lowered;
    for (const auto& entry : missing) {
        entries.push_back(to_valid_utf8(entry));
        lowered.push_back(to_lower(entries.back()));
    }
    // A term covered by a different, longer one goes; exact duplicates both stay.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool covered = false;
        // With "Git" and "GitHub" both missing, only "GitHub" is kept, since the longer term
        // already shows the shorter one.
        for (std::size_t j = 0; j < entries.size() && !covered; ++j)
            covered = entries[j] != entries[i] && lowered[j].contains(lowered[i]);
        if (!covered)
            kept.push_back(entries[i]);
    }
    if (kept.empty())
        return text;
    // Trailing white space is cut first, so one space separates the text from the bracketed list,
    // as in "text ‹GitHub API›".
    return fmt::format("{} ‹{}›", trim_end(text), join(kept, " "));
}

} // namespace parlox::terms
