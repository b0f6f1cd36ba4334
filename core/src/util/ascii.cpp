/*
 * Applies the single-character to_ascii_lower to whole texts: one function returns a lowered copy,
 * the other compares without copying.
 */
#include "parlox/util/ascii.hpp"

#include <algorithm>

namespace parlox {

std::string to_ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return to_ascii_lower(c); });
    return lowered;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

} // namespace parlox
