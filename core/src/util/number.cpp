/*
 * Widens a float to the double nearest its shortest decimal text, so 0.1f gives 0.1 and not
 * 0.10000000149011612.
 */
#include "parlox/util/number.hpp"

#include <charconv>

namespace parlox {

double json_number(float value) {
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

} // namespace parlox
