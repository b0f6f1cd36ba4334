/*
 * Builds speech configurations that start with empty term lists: one has no target language, for
 * transcription alone, and the other names the language to translate into. The source language may
 * stay unset in both.
 */
#include "parlox/stt/stt_session.hpp"

namespace parlox::stt {

SttConfig SttConfig::recognition_only(std::optional<std::string> source) {
    return SttConfig{.terms = {},
                     .glossary = {},
                     .source_language = std::move(source),
                     .target_language = std::nullopt};
}

SttConfig SttConfig::one_way(std::optional<std::string> source, std::string target) {
    return SttConfig{.terms = {},
                     .glossary = {},
                     .source_language = std::move(source),
                     .target_language = std::move(target)};
}

} // namespace parlox::stt
