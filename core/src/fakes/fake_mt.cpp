/*
 * Produces predictable translations without a network. translate returns the fixed text if one is
 * set, and otherwise passes the request text through rewrite, ignoring the requested languages.
 * The same input therefore gives the same output.
 */
#include "parlox/fakes/fake_mt.hpp"

#include "parlox/util/text.hpp"

namespace parlox {

namespace {

bool is_han(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

constexpr std::string_view open_bracket = "\u27E6";
constexpr std::string_view close_bracket = "\u27E7";

// Drops each bracketed span together with its brackets, so "a⟦x⟧b" becomes "ab". A span ends at
// the first closing bracket after its opening one.
std::string without_placeholders(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        auto open = text.find(open_bracket);
        if (open == std::string_view::npos) {
            out.append(text);
            break;
        }
        out.append(text.substr(0, open));
        auto close = text.find(close_bracket, open + open_bracket.size());
        if (close == std::string_view::npos) {
            break; // an unclosed span swallows the rest
        }
        text.remove_prefix(close + close_bracket.size());
    }
    return out;
}

} // namespace

// Replaces each Han character with a Latin letter and copies everything else. For 你 (U+4F60,
// 20320), 20320 % 26 is 14, giving "o"; 好 gives "d", so 你好 becomes "[vi] od". Trimming again at
// the end removes whitespace left at the edges.
std::string FakeMtProvider::rewrite(std::string_view text) {
    auto stripped = without_placeholders(text);
    std::string_view rest = trim(stripped);
    std::string letters;
    while (!rest.empty()) {
        auto step = decode_utf8(rest);
        if (is_han(step.code_point)) {
            letters.push_back(static_cast<char>('a' + step.code_point % 26));
        } else {
            letters.append(rest.substr(0, step.length));
        }
        rest.remove_prefix(step.length);
    }
    return "[vi] " + std::string(trim(letters));
}

Task<mt::TranslationOutcome> FakeMtProvider::translate(mt::TranslationRequest request) {
    if (m_fixed) {
        co_return mt::TranslationResult{
            .text = *m_fixed, .unrestored_terms = {}, .detected_source = {}};
    }
    co_return mt::TranslationResult{
        .text = rewrite(request.text), .unrestored_terms = {}, .detected_source = {}};
}

} // namespace parlox
