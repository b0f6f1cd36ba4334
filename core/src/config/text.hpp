#pragma once

#include <string_view>

// Text checks shared by the configuration and the key store.
namespace parlox::config_text {

bool is_valid_utf8(std::string_view text);

// Trims characters with the Unicode White_Space property at both ends. Bytes that are not
// well-formed UTF-8 count as text, never as space.
std::string_view trim(std::string_view text);

inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace parlox::config_text
