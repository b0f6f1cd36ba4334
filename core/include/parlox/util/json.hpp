#pragma once

#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox {

// Deeper than any reply or file of this program. Everything that walks a document (dump,
// copy, comparison) recurses once per level, so a document of a service or a file nested
// deeper is refused before it is read: a few hundred kilobytes of "[" would otherwise
// overflow the stack.
inline constexpr std::size_t max_json_depth = 64;

// Reads one JSON document from outside the program (a service's reply, a file). Never
// throws. A failure is the reader's message without its internal tag and without the input
// it quotes (which may split a character or be a secret), e.g. "parse error at line 1,
// column 1: syntax error while parsing value - invalid literal"; a number beyond a double
// is such a failure too.
Result<nlohmann::json> parse_json(std::string_view text);

// parse_json for a file format in which a member given twice is an error (the reader alone
// would keep the last one silently). Member order is kept. A repeated member is reported by
// where it is, "line 3, column 5: duplicate member", never by its name, which may be a
// secret pasted in the wrong place.
Result<nlohmann::ordered_json> parse_json_unique(std::string_view text);

// A place in a text; the column counts characters, both start at 1.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;

    bool operator==(const TextPosition&) const = default;
};

// Where the member reached by `path` (member names from the top-level object down) starts
// in a document parse_json_unique accepted: the opening quote of its name. Nothing when
// there is no such member.
std::optional<TextPosition> member_position(std::string_view text,
                                            std::span<const std::string> path);

// "line 3, column 5"
std::string describe(TextPosition position);

// Compact JSON text. Text that is not UTF-8 (from a service, a user's file) is written with
// U+FFFD instead of failing.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

// A whole number that fits, or nothing: no fraction, no number beyond the type.
template <typename Json> std::optional<std::int64_t> as_int64(const Json& value);
template <typename Json> std::optional<std::uint64_t> as_count(const Json& value); // never negative

// Lenient lookups, for what other parties send (a service's reply, the page's arguments):
// nothing when `object` is no object, or the member is missing, null or of another type.
// Strict reading, which says where and why, is JsonValue's (json_reader.hpp).
template <typename Json> const Json* find_member(const Json& object, std::string_view name);
template <typename Json>
const std::string* string_member(const Json& object, std::string_view name);
template <typename Json> std::optional<bool> bool_member(const Json& object, std::string_view name);
template <typename Json>
std::optional<std::int64_t> int64_member(const Json& object, std::string_view name);
template <typename Json>
std::optional<std::uint64_t> count_member(const Json& object, std::string_view name);

// string_member or the empty string.
std::string text_member(const nlohmann::json& object, std::string_view name);

} // namespace parlox
