#pragma once

#include "parlox/domain/glossary.hpp"
#include "parlox/runtime/task.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mt {

struct TranslationRequest {
    std::string text;
    std::string source_lang;
    std::string target_lang;
    Glossary glossary;

    TranslationRequest(std::string text, std::string_view source_lang,
                       std::string_view target_lang);

    TranslationRequest with_glossary(Glossary entries) &&;
    TranslationRequest with_glossary(Glossary entries) const&;
};

struct TranslationResult {
    std::string text;
    // Protected terms that could not be put back; only the protected translator fills it.
    std::vector<std::string> unrestored_terms;
    // The source language the service reported, where it does.
    std::optional<std::string> detected_source;
};

enum class MtEngineKind { Model, Nmt, Fused };

// A failed translation. Its message() is what the user sees.
class TranslationError {
public:
    enum class Kind { Unavailable, Request, Timeout, EmptyResponse };

    static TranslationError unavailable(std::string detail);
    static TranslationError request(std::string detail);
    static TranslationError timeout();
    static TranslationError empty_response();

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string message() const;

    bool operator==(const TranslationError&) const = default;

private:
    TranslationError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

using TranslationOutcome = std::expected<TranslationResult, TranslationError>;

// A translation engine. Shared between tasks, so implementations must be safe to call
// from several tasks at once.
class TranslationProvider {
public:
    virtual ~TranslationProvider() = default;

    virtual std::string_view id() const = 0;
    virtual Task<TranslationOutcome> translate(TranslationRequest request) = 0;
    virtual bool supports_native_glossary() const { return false; }
    virtual MtEngineKind engine_kind() const { return MtEngineKind::Model; }
};

} // namespace parlox::mt
