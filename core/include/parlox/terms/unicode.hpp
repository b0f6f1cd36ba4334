#pragma once

#include <string>
#include <string_view>

// The Unicode mappings that compare texts the way a person reads them. Both expect valid
// UTF-8 and are safe to call from any thread.
namespace parlox::terms {

// Compatibility decomposition (NFKD) without recomposition.
std::string nfkd(std::string_view text);

// Full lower-casing, the same as JavaScript's toLowerCase: the simple mappings plus the
// unconditional and final-sigma rules of SpecialCasing, without the language-specific
// ones ("İ" becomes "i̇", a word-final "Σ" becomes "ς").
std::string to_lower(std::string_view text);

} // namespace parlox::terms
