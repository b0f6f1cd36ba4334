#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace parlox {

// One recognised segment as the pipeline keeps it.
struct TranscriptItem {
    std::string source;
    std::string translation; // empty until translated
    std::uint64_t id = 0;
    bool is_final = false;

    static TranscriptItem final_(std::uint64_t id, std::string source, std::string translation);

    // True when the translation holds more than white space.
    bool has_translation() const;

    // Compact JSON {"source","translation","id","is_final"}; parse() reads it back.
    std::string serialize() const;
    static Result<TranscriptItem> parse(std::string_view text);

    bool operator==(const TranscriptItem&) const = default;
};

} // namespace parlox
