/*
 * Checks a typed paragraph, and translates one conversation line in the background. The
 * translation runs without access to the conversation, which is entered only afterwards to store
 * the result.
 */
#include "parlox/studio/typed_text.hpp"

#include "parlox/mt/protected_translator.hpp"
#include "parlox/util/text.hpp"

namespace parlox::studio {

Result<std::string> typed_text(std::string_view text) {
    // Trimming comes before counting, so surrounding blanks neither use up the limit nor pass as
    // text.
    auto trimmed = trim(text);
    auto length = count_chars(trimmed);
    if (length == 0 || length > max_typed_chars)
        return fail("每段请输入 1 至 500 个字符。");
    return std::string(trimmed);
}

Task<void> translate_line(std::shared_ptr<mt::TranslationProvider> provider,
                          mt::TranslationRequest request, std::string line_id,
                          std::shared_ptr<SharedConversation> conversation) {
    mt::ProtectedTranslator translator(std::move(provider));
    auto outcome = co_await translator.translate_conversation(std::move(request));
    conversation->with([&](Conversation& state) {
        // The line is looked up by id after the wait, because it may have gone meanwhile; the
        // result is then dropped.
        auto* line = state.find_line(line_id);
        if (!line)
            return;
        if (outcome) {
            line->target = std::move(outcome->text);
            line->state = std::string(captioned);
        } else {
            line->state = std::string(deferred);
            line->reason = outcome.error().message();
        }
    });
}

} // namespace parlox::studio
