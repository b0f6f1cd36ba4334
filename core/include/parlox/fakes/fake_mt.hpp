#pragma once

#include "parlox/mt/translation.hpp"

namespace parlox {

// A deterministic translator: a fixed answer, or the text with placeholders removed and
// every Han character turned into a Latin letter, prefixed with "[vi] ".
class FakeMtProvider final : public mt::TranslationProvider {
public:
    explicit FakeMtProvider(std::optional<std::string> fixed = std::nullopt)
        : m_fixed(std::move(fixed)) {}

    std::string_view id() const override { return "fake"; }
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest request) override;

    // The pure rewrite, shared by translate().
    static std::string rewrite(std::string_view text);

private:
    std::optional<std::string> m_fixed;
};

} // namespace parlox
