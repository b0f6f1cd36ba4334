#pragma once

#include "parlox/mt/translation.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/util/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace parlox::studio {

inline constexpr std::size_t max_typed_chars = 500;

// The text of a typed line: trimmed, 1 to 500 characters.
Result<std::string> typed_text(std::string_view text);

// Translates a typed line the way a live session translates a sentence (glossary terms
// protected) and fills in its result, unless newer lines have pushed it out meanwhile.
Task<void> translate_line(std::shared_ptr<mt::TranslationProvider> provider,
                          mt::TranslationRequest request, std::string line_id,
                          std::shared_ptr<SharedConversation> conversation);

} // namespace parlox::studio
