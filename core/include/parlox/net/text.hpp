#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlox {

// The charset parameter of a Content-Type value, lower-cased and unquoted, if any.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes a body to UTF-8 by the charset its Content-Type names (UTF-8 when it names
// none, or one this program does not know). Labels follow the WHATWG Encoding Standard,
// so "iso-8859-1", "latin1" and "us-ascii" decode as windows-1252 and "gbk" as gb18030.
// Bytes that are invalid in the charset become U+FFFD; this never fails.
std::string decode_text(std::string_view bytes, std::string_view content_type);

// HTTP field syntax (RFC 9110): a name is a non-empty token; a value holds no control
// characters other than horizontal tab (so no CR, LF or NUL).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Without the optional white space (spaces and tabs) that may surround a field value or a
// parameter.
std::string_view trim_optional_space(std::string_view text);

} // namespace parlox
