/*
 * Keeps chosen terms intact through a translation by swapping them for placeholders before the
 * text goes out and writing them back afterwards. translate_protected picks detected terms plus
 * the glossary; translate_conversation picks the glossary alone, and only when the inner provider
 * cannot apply one itself. Both rely on translate_with_terms, and differ in what happens to a term
 * that does not come back: it is appended to the result, or the plain text is translated again.
 */
#include "parlox/mt/protected_translator.hpp"
#include "parlox/util/ascii.hpp"

#include "parlox/util/text.hpp"

#include <algorithm>

namespace parlox::mt {

namespace {

// Entries with an empty source are left out, since there is nothing in the text they could match.
std::vector<terms::DetectedTerm> glossary_terms(const Glossary& glossary) {
    std::vector<terms::DetectedTerm> result;
    for (const auto& entry : glossary) {
        if (!entry.source.empty()) {
            result.push_back({entry.source, terms::Layer::Proper});
        }
    }
    return result;
}

} // namespace

ProtectedTranslator ProtectedTranslator::with_extra_terms(std::vector<std::string> terms) const {
    ProtectedTranslator copy = *this;
    copy.m_extra_terms = std::move(terms);
    return copy;
}

Task<TranslationOutcome> ProtectedTranslator::translate_with_terms(
    TranslationRequest request, std::vector<terms::DetectedTerm> terms, OnLostTerm on_lost) const {
    auto protected_text = terms::sentinelize(request.text, terms);
    // None of the terms occurs in the text, so the request goes out as it came.
    if (protected_text.replacements.empty()) {
        co_return co_await m_inner->translate(std::move(request));
    }

    // A glossary term never reaches the service: its chosen translation is written back.
    for (auto& [number, replacement] : protected_text.replacements) {
        // The replacement starts as the term found in the text. With a glossary entry "gpu", a
        // text holding "GPU" gets that entry's target, because ASCII case is ignored. The first
        // matching entry wins, and a term with no entry keeps its source form.
        auto entry = std::ranges::find_if(request.glossary, [&](const GlossaryEntry& candidate) {
            return equals_ascii_ci(candidate.source, replacement);
        });
        if (entry != request.glossary.end()) {
            replacement = entry->target;
        }
    }

    // The outgoing request is a separate object so that the original text survives for the plain
    // retry below. The constructor does not take a glossary, so it is copied over by hand.
    TranslationRequest outgoing(protected_text.text, request.source_lang, request.target_lang);
    outgoing.glossary = request.glossary;
    auto outcome = co_await m_inner->translate(std::move(outgoing));
    if (!outcome) {
        co_return outcome;
    }
    // This has to come before the restore step: appending the lost terms to a blank answer would
    // make it look like a translation.
    if (is_blank(outcome->text)) {
        co_return std::unexpected(TranslationError::empty_response());
    }

    auto restored = terms::restore(outcome->text, protected_text);
    outcome->text = std::move(restored.text);
    // A term the service wrote out in full although it dropped the placeholder is not lost.
    auto lost = terms::missing_terms(outcome->text, restored.missing);
    if (lost.empty()) {
        co_return outcome;
    }
    // The first answer is dropped and the original text is sent without placeholders. The second
    // answer is returned as it is, with no check for lost terms.
    if (on_lost == OnLostTerm::RetryPlain) {
        co_return co_await m_inner->translate(std::move(request));
    }
    // The terms are appended before the list is moved into the result, which also tells the caller
    // which ones were not placed.
    outcome->text = terms::append_missing(outcome->text, lost);
    outcome->unrestored_terms = std::move(lost);
    co_return outcome;
}

Task<TranslationOutcome>
ProtectedTranslator::translate_protected(TranslationRequest request) const {
    auto terms = terms::detect_terms(request.text, m_extra_terms);
    // Detected terms come first and a glossary term joins only if it is new, ignoring ASCII case.
    // The check also sees terms added by earlier rounds, so a source listed twice is added once.
    for (auto& term : glossary_terms(request.glossary)) {
        bool known = std::ranges::any_of(terms, [&](const terms::DetectedTerm& existing) {
            return equals_ascii_ci(existing.text, term.text);
        });
        if (!known) {
            terms.push_back(std::move(term));
        }
    }
    if (terms.empty()) {
        co_return co_await m_inner->translate(std::move(request));
    }
    co_return co_await translate_with_terms(std::move(request), std::move(terms),
                                            OnLostTerm::AppendToResult);
}

Task<TranslationOutcome>
ProtectedTranslator::translate_conversation(TranslationRequest request) const {
    if (!request.glossary.empty() && !m_inner->supports_native_glossary()) {
        // The terms are collected before the request is moved into the call; afterwards its
        // glossary could no longer be read.
        auto terms = glossary_terms(request.glossary);
        co_return co_await translate_with_terms(std::move(request), std::move(terms),
                                                OnLostTerm::RetryPlain);
    }
    co_return co_await m_inner->translate(std::move(request));
}

} // namespace parlox::mt
