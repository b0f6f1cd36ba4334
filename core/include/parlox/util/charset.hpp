#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlox {

// Decodes `bytes` from the named charset to UTF-8 with the operating system's converter;
// each byte it cannot convert becomes U+FFFD. Nothing when the system does not know the
// charset. Defined by the platform layer.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

// Encodes UTF-8 text in the named charset with the operating system's converter. Nothing
// when the system does not know the charset or the text does not fit it. Defined by the
// platform layer.
std::optional<std::string> encode_charset(std::string_view utf8, const std::string& charset);

} // namespace parlox
