#pragma once

// JSON checks shared by the translation services' request readers.

#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace parlox::mockcloud::mt_json {

using nlohmann::json;
using nlohmann::ordered_json;

// An object with exactly these members, in any order.
inline bool has_exactly(const json& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object() || value.size() != keys.size())
        return false;
    return std::ranges::all_of(keys, [&](std::string_view key) { return value.contains(key); });
}

inline bool is_string_at(const json& object, std::string_view key) {
    return object.is_object() && object.contains(key) && object.at(std::string(key)).is_string();
}

// A one-element array holding an object.
inline const json* single_object(const json& value) {
    if (!value.is_array() || value.size() != 1 || !value.front().is_object())
        return nullptr;
    return &value.front();
}

} // namespace parlox::mockcloud::mt_json
