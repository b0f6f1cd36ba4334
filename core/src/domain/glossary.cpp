/*
 * Converts glossary entries to and from JSON, with shared templates keeping the ordered and
 * default JSON types in the same format.
 */
#include "parlox/domain/glossary.hpp"

#include <nlohmann/json.hpp>

namespace parlox {

namespace {

template <typename Json> void write_entry(Json& out, const GlossaryEntry& entry) {
    // Discards whatever out held before.
    out = Json::object();
    out["source"] = entry.source;
    out["target"] = entry.target;
}

template <typename Json> void read_entry(const Json& in, GlossaryEntry& entry) {
    // at() throws if the member is missing and get() if it isn't a string. Other members are
    // ignored.
    entry.source = in.at("source").template get<std::string>();
    entry.target = in.at("target").template get<std::string>();
}

} // namespace

void to_json(nlohmann::ordered_json& out, const GlossaryEntry& entry) {
    write_entry(out, entry);
}
void from_json(const nlohmann::ordered_json& in, GlossaryEntry& entry) {
    read_entry(in, entry);
}
void to_json(nlohmann::json& out, const GlossaryEntry& entry) {
    write_entry(out, entry);
}
void from_json(const nlohmann::json& in, GlossaryEntry& entry) {
    read_entry(in, entry);
}

} // namespace parlox
