/*
 * Builds translation requests and the errors a translation can end with. Each error is made by a
 * named factory that fixes its kind, and message turns kind and detail into the text to show.
 */
#include "parlox/mt/translation.hpp"

#include <fmt/format.h>

namespace parlox::mt {

TranslationRequest::TranslationRequest(std::string text_, std::string_view source,
                                       std::string_view target)
    : text(std::move(text_)), source_lang(source), target_lang(target) {}

// On a temporary the glossary is put in place and the object moved on, which spares a copy of the
// text; the const overload leaves its object unchanged.
TranslationRequest TranslationRequest::with_glossary(Glossary entries) && {
    glossary = std::move(entries);
    return std::move(*this);
}

TranslationRequest TranslationRequest::with_glossary(Glossary entries) const& {
    TranslationRequest copy = *this;
    copy.glossary = std::move(entries);
    return copy;
}

TranslationError TranslationError::unavailable(std::string detail) {
    return {Kind::Unavailable, std::move(detail)};
}

TranslationError TranslationError::request(std::string detail) {
    return {Kind::Request, std::move(detail)};
}

TranslationError TranslationError::timeout() {
    // A timeout carries no detail, and message does not read one for this kind.
    return {Kind::Timeout, {}};
}

TranslationError TranslationError::empty_response() {
    return {Kind::EmptyResponse, {}};
}

std::string TranslationError::message() const {
    switch (m_kind) {
    case Kind::Unavailable:
        return fmt::format("翻译引擎不可用：{}", m_detail);
    case Kind::Request:
        return fmt::format("翻译请求失败：{}", m_detail);
    case Kind::Timeout:
        return "翻译超时";
    case Kind::EmptyResponse:
        return "翻译返回空正文";
    }
    // Reached only if the kind is none of the listed values.
    return {};
}

} // namespace parlox::mt
