/*
 * Validates glossaries and converts them to and from JSON. Validation works on its own copy and
 * returns it trimmed, with the original letter case; reading from JSON applies none of these
 * checks, so its result still has to go through validation.
 */
#include "parlox/domain/glossary.hpp"

#include "parlox/terms/unicode.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox {

namespace {

bool term_fits(std::string_view term) {
    // Counts characters, not bytes, and runs after trimming, so a term of only spaces has length 0
    // and fails.
    auto length = count_chars(term);
    return length >= 1 && length <= max_term_chars;
}

} // namespace

Result<Glossary> validated_glossary(Glossary glossary) {
    if (glossary.size() > max_glossary_entries)
        return fail("术语表最多可保存 100 项。");
    std::vector<std::string> sources;
    std::vector<std::string> targets;
    for (auto& entry : glossary) {
        entry.source = std::string(trim(entry.source));
        entry.target = std::string(trim(entry.target));
        if (!term_fits(entry.source) || !term_fits(entry.target))
            return fail("每个术语或译法需包含 1 至 120 个字符。");
        // Each pair is also used the other way round, for the other side of a call.
        auto source = terms::to_lower(entry.source);
        auto target = terms::to_lower(entry.target);
        // Compares lower-cased forms, so "Kern" and "kern" clash. Sources and targets are checked
        // separately: a word may be the source of one pair and the target of another.
        if (std::ranges::find(sources, source) != sources.end() ||
            std::ranges::find(targets, target) != targets.end())
            return fail("术语和对应译法都必须唯一。");
        sources.push_back(std::move(source));
        targets.push_back(std::move(target));
    }
    return glossary;
}

template <typename Json> void to_json(Json& out, const GlossaryEntry& entry) {
    out = Json::object();
    out["source"] = entry.source;
    out["target"] = entry.target;
}

template <typename Json> Glossary read_glossary(const JsonValue<Json>& list) {
    Glossary glossary;
    for (const auto& entry : list.elements())
        glossary.push_back({entry.member("source").string(), entry.member("target").string()});
    return glossary;
}

// The template bodies are visible only in this source file, so other code can link against just
// these two JSON types; a further type needs its own line here.
template void to_json(nlohmann::ordered_json&, const GlossaryEntry&);
template void to_json(nlohmann::json&, const GlossaryEntry&);
template Glossary read_glossary(const JsonValue<nlohmann::ordered_json>&);
template Glossary read_glossary(const JsonValue<nlohmann::json>&);

} // namespace parlox
