#pragma once

// UTF-8, the program's text, and UTF-16, the text of the Windows API.

#include <string>
#include <string_view>

namespace parlox::windows {

// Invalid UTF-8 turns into U+FFFD, as does a lone surrogate the other way.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for an error code of GetLastError, without the line end.
std::string error_text(unsigned long code);

} // namespace parlox::windows
