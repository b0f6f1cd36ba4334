#pragma once

#include "parlox/util/json.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The strict reader of the program's own formats (config.json, preferences, clone records, the
// catalogue): every fault says where it is and why, "\"glossary[0].target\" is missing". No
// exception leaves it; what other parties send is read leniently with json.hpp's lookups.
namespace parlox {

// Where a value sits in a document: the member names and list positions that lead to it.
class JsonPath {
public:
    // A member the program asks for by name.
    JsonPath member(std::string_view name) const;
    // A member whose name is data, such as an engine id: texts show "<kind>" in its place,
    // as the name may be a secret pasted in the wrong spot.
    JsonPath entry(std::string_view name, std::string_view kind) const;
    JsonPath element(std::size_t index) const;

    bool empty() const { return m_steps.empty(); }
    JsonPath parent() const;
    // "credentials.<engine>.apiKey", "glossary[0].target"; empty for the document itself.
    std::string text() const;
    // The member names from the top, to find the member in the document's text; nothing when
    // the path passes through a list.
    std::optional<std::vector<std::string>> names() const;

    bool operator==(const JsonPath&) const = default;

private:
    struct Step {
        std::string name;  // empty for a list position
        std::string shown; // as texts show it
        bool element = false;
        bool operator==(const Step&) const = default;
    };

    JsonPath with(Step step) const;

    std::vector<Step> m_steps;
};

// Why a document could not be read.
struct JsonFault {
    JsonPath at;
    std::string why; // "is missing", "must be a string"

    // "\"glossary[0].target\" is missing"; a fault of the document itself is worded with what
    // the document is: message("the preferences") gives "the preferences must be an object".
    std::string message(std::string_view document) const;
    // Where in the document's text it is: the name of its member, or for a missing member
    // the name of the object that lacks it. Nothing for the document itself, or for a place
    // inside a list.
    std::optional<TextPosition> position(std::string_view text) const;

    bool operator==(const JsonFault&) const = default;
};

template <typename Json> class JsonValue;

// How a format takes a member that is null: as a value (and so of the wrong type, mostly), or
// as if the member were left out.
enum class JsonNull { IsAValue, MeansAbsent };

template <typename Json, typename Read>
auto read_json(const Json& document, Read&& read)
    -> std::expected<std::invoke_result_t<Read, JsonValue<Json>>, JsonFault>;

// One value of a document being read, and where it is. A read that fails records the
// document's first fault and gives an empty value, so a reader reads straight on and
// read_json reports the first fault at the end. Json is nlohmann::json or ordered_json.
template <typename Json> class JsonValue {
public:
    const JsonPath& path() const { return m_path; }
    // The value itself, for a member a format reads leniently (json.hpp's lookups); nullptr
    // where an earlier fault left nothing to read.
    const Json* json() const { return m_value; }

    // A member that must be there ("is missing") of a value that must be an object.
    JsonValue member(std::string_view name) const;
    // A member that may be left out: nothing when it is. Whether a null member is there
    // is the format's to say.
    std::optional<JsonValue> optional_member(std::string_view name,
                                             JsonNull null = JsonNull::IsAValue) const;
    // The members in the document's order, named in faults as the program names them...
    std::vector<std::pair<std::string, JsonValue>> members() const;
    // ...or as data, each shown as "<kind>" (JsonPath::entry).
    std::vector<std::pair<std::string, JsonValue>> entries(std::string_view kind) const;
    std::vector<JsonValue> elements() const; // of a list

    std::string string() const;
    bool boolean() const;
    std::int32_t int32() const;
    std::int64_t int64() const;
    std::uint64_t count() const; // a whole number, never negative

    // Records a fault here that the type does not show, such as a word outside a list.
    void fault(std::string why) const;

private:
    template <typename J, typename Read>
    friend auto read_json(const J& document, Read&& read)
        -> std::expected<std::invoke_result_t<Read, JsonValue<J>>, JsonFault>;

    JsonValue(const Json* value, JsonPath path, std::optional<JsonFault>* first)
        : m_value(value), m_path(std::move(path)), m_first(first) {}

    // The value when it is of the kind `check` accepts; otherwise the fault, and nullptr.
    const Json* expect(bool (*check)(const Json&), std::string_view why) const;

    const Json* m_value; // nullptr where an earlier fault left nothing to read
    JsonPath m_path;
    std::optional<JsonFault>* m_first;
};

// Reads `document` with `read`, which takes its root value: what `read` returns, or the first
// fault it met.
template <typename Json, typename Read>
auto read_json(const Json& document, Read&& read)
    -> std::expected<std::invoke_result_t<Read, JsonValue<Json>>, JsonFault> {
    std::optional<JsonFault> first;
    auto value = std::forward<Read>(read)(JsonValue<Json>(&document, JsonPath(), &first));
    if (first)
        return std::unexpected(std::move(*first));
    return value;
}

// A document that is a list of records, such as a file of them: `read` takes each element in
// turn. A fault names the element by its place, counted from 1: "record 2: \"name\" is
// missing"; a document that is no list fails with `not_a_list`.
Status read_json_records(const nlohmann::ordered_json& document, std::string_view noun,
                         std::string_view not_a_list,
                         const std::function<void(const JsonValue<nlohmann::ordered_json>&)>& read);

} // namespace parlox
