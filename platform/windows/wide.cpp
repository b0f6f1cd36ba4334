/*
 * Converts text between UTF-8 and UTF-16 and words system error codes. Each conversion calls the
 * API twice, first without a buffer to learn the length, then to fill a string of that size.
 */
#include "wide.hpp"

#include <windows.h>

namespace parlox::windows {

std::wstring widen(std::string_view text) {
    // The API rejects a length of zero as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    auto size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    // With an explicit length no terminating zero is counted or written, so the result holds the
    // text alone.
    auto size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address here, so it is released with
    // LocalFree once copied.
    auto length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0)
        return "Windows error " + std::to_string(code);
    std::wstring message(buffer, length);
    LocalFree(buffer);
    // Also drops the final full stop: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return narrow(message);
}

} // namespace parlox::windows
