#pragma once

#include <nlohmann/json_fwd.hpp>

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

// JSON form {"source": ..., "target": ...}; reading requires both keys as strings.
void to_json(nlohmann::ordered_json& out, const GlossaryEntry& entry);
void from_json(const nlohmann::ordered_json& in, GlossaryEntry& entry);
void to_json(nlohmann::json& out, const GlossaryEntry& entry);
void from_json(const nlohmann::json& in, GlossaryEntry& entry);

} // namespace parlox
