#pragma once

#include "parlox/mt/translation.hpp"
#include "parlox/terms/terms.hpp"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parlox::mt {

// What to do when the service drops a placeholder and the term is not in its answer.
enum class OnLostTerm {
    RetryPlain,     // ask once more with the sentence as spoken
    AppendToResult, // keep the answer and note the lost terms after it
};

// Sits between a session and its provider: terms travel as placeholders and come back as
// the term or as the user's glossary translation. Immutable and safe to share; the caller
// keeps the translator alive while a call is pending.
class ProtectedTranslator {
public:
    explicit ProtectedTranslator(std::shared_ptr<TranslationProvider> inner)
        : m_inner(std::move(inner)) {}

    ProtectedTranslator with_extra_terms(std::vector<std::string> terms) const;

    Task<TranslationOutcome> translate_with_terms(TranslationRequest request,
                                                  std::vector<terms::DetectedTerm> terms,
                                                  OnLostTerm on_lost) const;
    // Detects terms itself; lost terms are appended to the result.
    Task<TranslationOutcome> translate_protected(TranslationRequest request) const;
    // Protects only glossary terms and retries once on a lost term: what live sessions and
    // typed text use.
    Task<TranslationOutcome> translate_conversation(TranslationRequest request) const;

private:
    std::vector<std::string> m_extra_terms;
    std::shared_ptr<TranslationProvider> m_inner;
};

} // namespace parlox::mt
