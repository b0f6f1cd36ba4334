/*
 * Reads typed values out of parsed JSON and remembers the first thing that is wrong. A JsonValue
 * joins a node pointer, the path to it and a fault slot shared with the values derived from it.
 * Its readers go through expect, which records a mismatch and lets them return a neutral value, so
 * calling code can read straight on and look at the fault at the end. JsonFault then words the
 * message and finds the line and column by walking the original text again.
 */
#include "parlox/util/json_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace parlox {

// Extends a copy, so one parent path can serve many children.
JsonPath JsonPath::with(Step step) const {
    auto longer = *this;
    longer.m_steps.push_back(std::move(step));
    return longer;
}

JsonPath JsonPath::member(std::string_view name) const {
    return with({std::string(name), std::string(name)});
}

// The real name is kept for finding the position, while messages show the kind: entry("work",
// "profile") appears as "<profile>" but names() still yields "work".
JsonPath JsonPath::entry(std::string_view name, std::string_view kind) const {
    return with({std::string(name), fmt::format("<{}>", kind)});
}

JsonPath JsonPath::element(std::size_t index) const {
    return with({{}, fmt::format("[{}]", index), true});
}

JsonPath JsonPath::parent() const {
    auto shorter = *this;
    if (!shorter.m_steps.empty())
        shorter.m_steps.pop_back();
    return shorter;
}

std::string JsonPath::text() const {
    std::string text;
    for (const auto& step : m_steps) {
        // No dot goes before an index, so member "a", element 2 and member "b" give "a[2].b".
        if (!text.empty() && !step.element)
            text += '.';
        text += step.shown;
    }
    return text;
}

std::optional<std::vector<std::string>> JsonPath::names() const {
    std::vector<std::string> names;
    for (const auto& step : m_steps) {
        // Positions are looked up by member names alone, and a list element has none, so one
        // element anywhere makes the whole path unusable for that.
        if (step.element)
            return std::nullopt;
        names.push_back(step.name);
    }
    return names;
}

std::string JsonFault::message(std::string_view document) const {
    if (at.empty())
        return fmt::format("{} {}", document, why);
    return fmt::format("\"{}\" {}", at.text(), why);
}

std::optional<TextPosition> JsonFault::position(std::string_view text) const {
    // A missing member is not in the text, so the search climbs to the nearest enclosing member
    // that is. If "server.port" is missing, the lookup of "server", "port" finds nothing and the
    // position of "server" is returned. A fault at the root, or below a list element, has no
    // position.
    for (auto path = at; !path.empty(); path = path.parent()) {
        auto names = path.names();
        if (!names)
            return std::nullopt;
        if (auto found = member_position(text, *names))
            return found;
    }
    return std::nullopt;
}

template <typename Json> void JsonValue<Json>::fault(std::string why) const {
    // The slot is written through a pointer, which is why a const method can fill it. The first
    // fault wins; later ones are dropped.
    if (!*m_first)
        *m_first = JsonFault{m_path, std::move(why)};
}

template <typename Json>
const Json* JsonValue<Json>::expect(bool (*check)(const Json&), std::string_view why) const {
    // A null node comes from a read that has already recorded its fault, so nothing is added and
    // whole chains of reads stay quiet after one failure.
    if (m_value == nullptr)
        return nullptr;
    if (check(*m_value))
        return m_value;
    fault(std::string(why));
    return nullptr;
}

namespace {

template <typename Json> bool is_object(const Json& value) {
    return value.is_object();
}

template <typename Json> bool is_list(const Json& value) {
    return value.is_array();
}

template <typename Json> bool is_string(const Json& value) {
    return value.is_string();
}

template <typename Json> bool is_boolean(const Json& value) {
    return value.is_boolean();
}

template <typename Json> bool is_int32(const Json& value) {
    // as_int64 refuses fractions and values beyond 64 bits, and the range test does the rest:
    // 2147483648 passes the first and fails the second.
    auto number = as_int64(value);
    return number && *number >= std::numeric_limits<std::int32_t>::min() &&
           *number <= std::numeric_limits<std::int32_t>::max();
}

template <typename Json> bool is_int64(const Json& value) {
    return as_int64(value).has_value();
}

template <typename Json> bool is_count(const Json& value) {
    return as_count(value).has_value();
}

} // namespace

template <typename Json> JsonValue<Json> JsonValue<Json>::member(std::string_view name) const {
    // Built up front because the null results need it too: "is missing" is reported at the absent
    // member's path, not at the object's.
    auto path = m_path.member(name);
    const auto* object = expect(is_object<Json>, "must be an object");
    if (object == nullptr)
        return {nullptr, std::move(path), m_first};
    auto found = object->find(name);
    if (found == object->end()) {
        JsonValue missing{nullptr, std::move(path), m_first};
        missing.fault("is missing");
        return missing;
    }
    return {&*found, std::move(path), m_first};
}

template <typename Json>
std::optional<JsonValue<Json>> JsonValue<Json>::optional_member(std::string_view name,
                                                                JsonNull null) const {
    const auto* object = expect(is_object<Json>, "must be an object");
    if (object == nullptr)
        return std::nullopt;
    auto found = object->find(name);
    // Absence is no fault here, though a parent that is not an object still is. Unless null means
    // absent, a null member is returned like any other and fails at the typed read.
    if (found == object->end() || (null == JsonNull::MeansAbsent && found->is_null()))
        return std::nullopt;
    return JsonValue{&*found, m_path.member(name), m_first};
}

template <typename Json>
std::vector<std::pair<std::string, JsonValue<Json>>> JsonValue<Json>::members() const {
    std::vector<std::pair<std::string, JsonValue>> members;
    if (const auto* object = expect(is_object<Json>, "must be an object")) {
        // The values point into the document, which must outlive them. Order follows the JSON
        // type: ordered_json keeps the document's order, plain json sorts by name.
        for (const auto& [name, value] : object->items())
            members.emplace_back(name, JsonValue{&value, m_path.member(name), m_first});
    }
    return members;
}

template <typename Json>
std::vector<std::pair<std::string, JsonValue<Json>>>
JsonValue<Json>::entries(std::string_view kind) const {
    std::vector<std::pair<std::string, JsonValue>> entries;
    if (const auto* object = expect(is_object<Json>, "must be an object")) {
        for (const auto& [name, value] : object->items())
            entries.emplace_back(name, JsonValue{&value, m_path.entry(name, kind), m_first});
    }
    return entries;
}

template <typename Json> std::vector<JsonValue<Json>> JsonValue<Json>::elements() const {
    std::vector<JsonValue> elements;
    if (const auto* list = expect(is_list<Json>, "must be a list")) {
        for (std::size_t index = 0; index < list->size(); ++index)
            elements.push_back(JsonValue{&(*list)[index], m_path.element(index), m_first});
    }
    return elements;
}

template <typename Json> std::string JsonValue<Json>::string() const {
    const auto* value = expect(is_string<Json>, "must be a string");
    // The empty string also stands for a failed read, so only the recorded fault tells the two
    // apart. The other typed readers do the same with false and 0.
    return value ? value->template get<std::string>() : std::string();
}

template <typename Json> bool JsonValue<Json>::boolean() const {
    const auto* value = expect(is_boolean<Json>, "must be true or false");
    return value && value->template get<bool>();
}

template <typename Json> std::int32_t JsonValue<Json>::int32() const {
    const auto* value = expect(is_int32<Json>, "must be a 32-bit integer");
    // The check has already proved the range, so the cast loses nothing.
    return value ? static_cast<std::int32_t>(*as_int64(*value)) : 0;
}

template <typename Json> std::int64_t JsonValue<Json>::int64() const {
    const auto* value = expect(is_int64<Json>, "must be a 64-bit integer");
    return value ? *as_int64(*value) : 0;
}

template <typename Json> std::uint64_t JsonValue<Json>::count() const {
    const auto* value = expect(is_count<Json>, "must be a whole number");
    return value ? *as_count(*value) : 0;
}

// The template bodies live in this file, so other files can link only against these two
// instantiations.
template class JsonValue<nlohmann::json>;
template class JsonValue<nlohmann::ordered_json>;

Status
read_json_records(const nlohmann::ordered_json& document, std::string_view noun,
                  std::string_view not_a_list,
                  const std::function<void(const JsonValue<nlohmann::ordered_json>&)>& read) {
    if (!document.is_array())
        return fail(std::string(not_a_list));
    // Stops at the first faulty record, but whatever read stored for earlier ones stays. An empty
    // list succeeds without a call.
    for (std::size_t index = 0; index < document.size(); ++index) {
        auto done = read_json(document[index], [&](const JsonValue<nlohmann::ordered_json>& in) {
            read(in);
            return true;
        });
        if (!done)
            return fail(fmt::format("{} {}: {}", noun, index + 1,
                                    done.error().message(fmt::format("the {}", noun))));
    }
    return {};
}

} // namespace parlox
