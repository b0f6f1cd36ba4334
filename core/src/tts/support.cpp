#include "support.hpp"

#include "parlox/net/text.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace parlox::tts_support {

double json_number(float value) {
    // The shortest text that reads back as the same float, read as a double.
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::strtod(std::string(buffer, written.ptr).c_str(), nullptr);
}

bool is_header_value(std::string_view value) {
    return is_valid_header_value(value);
}

} // namespace parlox::tts_support
