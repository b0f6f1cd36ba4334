#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Term protection: product names, technical words and user terms are swapped for numbered
// placeholders ("sentinels", "⟦0⟧") before a sentence goes to a translation service, and put
// back afterwards. Everything here is a pure function and safe to call from any thread.
//
// Texts are UTF-8. Ill-formed input never fails: each maximal ill-formed byte sequence is read
// as U+FFFD, so every text this module returns is valid UTF-8.
namespace parlox::terms {

// How a detected term was recognised; the order is significant.
enum class Layer {
    Morph,  // by its shape: capitals, digits mixed with letters, separators, "C++"
    Proper, // a built-in brand or product name, or a user term
    Dict,   // a common technical or commerce word
};

// "morph", "proper" or "dict".
std::string_view layer_name(Layer layer);

struct DetectedTerm {
    std::string text; // trimmed; searched for and written back as is
    Layer layer;

    bool operator==(const DetectedTerm&) const = default;
};

using SentinelNumber = std::size_t;

struct Sentinelized {
    std::string text;
    // What each placed sentinel stands for; callers may swap in glossary translations.
    std::map<SentinelNumber, std::string> replacements;

    bool operator==(const Sentinelized&) const = default;
};

struct Restored {
    std::string text;
    // Replacement texts whose sentinel was not found, in ascending sentinel order.
    std::vector<std::string> missing;

    bool operator==(const Restored&) const = default;
};

// "⟦<number>⟧".
std::string sentinel(SentinelNumber number);

// Comparison form: NFKD, full lower-casing, white-space runs as one space, trimmed.
std::string normalize(std::string_view term);

// Only ASCII letters and digits, with at least one of each ("K8s", "mp3", "5G").
bool is_digit_alpha(std::string_view text);

// Whether the bytes [start, end) of text stand alone: neither the character before nor the one
// at end is an ASCII letter, ASCII digit or "_". Anything else (CJK, punctuation, sentinel
// brackets) is a boundary. Positions outside the text give false.
bool boundary_ok(std::string_view text, std::size_t start, std::size_t end);

// Whether word occurs in text as a whole word (in the sense of boundary_ok), ignoring case.
// An empty word never occurs.
bool contains_word_ci(std::string_view text, std::string_view word);

// The layer of a trimmed term by shape, then the built-in lists; nothing when none applies.
std::optional<Layer> dict_layer(std::string_view term);

// dict_layer, with unknown terms taken as Morph.
Layer term_layer(std::string_view term);

// The terms of a sentence worth protecting, plus every user term (stop words excepted); each
// text once, sorted by its lower-cased form.
std::vector<DetectedTerm> detect_terms(std::string_view sentence,
                                       std::span<const std::string> user_terms);

// Replaces every standalone occurrence of each term (ignoring case) with its sentinel. Longer
// terms go first and number from 0 in that order; a term that does not occur still uses up
// its number and gets no replacement entry. Text already turned into a sentinel is not
// searched again.
Sentinelized sentinelize(std::string_view sentence, std::span<const DetectedTerm> terms);

// An instruction for services that accept one, telling them to keep the sentinels; empty when
// there are no terms.
std::string sentinel_instructions(std::span<const DetectedTerm> terms);

// Puts the replacements back into a translation. Sentinels a service damaged ("⟪3⟫", "[3]",
// "【3】", "⟦ 3 ⟧", "⟦3") are still recognised for one- and two-digit numbers.
Restored restore(std::string_view translation, const Sentinelized& sentinelized);

// The terms, in order, that contains_word_ci does not find in text.
std::vector<std::string> missing_terms(std::string_view text, std::span<const std::string> terms);

// Appends " ‹a b›" naming the lost terms, leaving out any term covered by a longer one.
std::string append_missing(std::string_view translation, std::span<const std::string> missing);

} // namespace parlox::terms
