#pragma once

#include "parlox/util/json_reader.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace parlox {

// One user term pair: how the term is spoken and the translation it must get.
struct GlossaryEntry {
    std::string source;
    std::string target;

    bool operator==(const GlossaryEntry&) const = default;
};

using Glossary = std::vector<GlossaryEntry>;

// How large a user's glossary may be. The page checks its editor against these before it
// sends anything, and a test holds its copy against them.
inline constexpr std::size_t max_glossary_entries = 100;
inline constexpr std::size_t max_term_chars = 120;

// The glossary with every term trimmed of white space, or the message of the first rule it
// breaks: at most 100 entries; each term 1 to 120 characters; no two sources, and no two
// targets, the same once lower-cased.
Result<Glossary> validated_glossary(Glossary glossary);

// JSON form {"source": ..., "target": ...}; reading takes a list of entries, each with both
// members as strings, and ignores other members. Json is nlohmann::json or ordered_json.
template <typename Json> void to_json(Json& out, const GlossaryEntry& entry);
template <typename Json> Glossary read_glossary(const JsonValue<Json>& list);

} // namespace parlox
