#pragma once

#include <string_view>

// Small helpers shared by the synthesis clients.
namespace parlox::tts_support {

// The float as the JSON number a reader expects: 1.1F becomes 1.1, not 1.100000023841858.
double json_number(float value);

// True when the text may stand as an HTTP header value.
bool is_header_value(std::string_view value);

} // namespace parlox::tts_support
