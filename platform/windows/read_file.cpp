#include "parlox/util/file.hpp"

#include "handle.hpp"
#include "wide.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace parlox {

namespace {

std::unexpected<ReadError> refused(DWORD error) {
    auto kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                    ? ReadError::Kind::Missing
                    : ReadError::Kind::System;
    return std::unexpected(ReadError{kind, windows::error_text(error)});
}

std::unexpected<ReadError> too_large(ReadError::Kind kind, std::size_t max_bytes) {
    return std::unexpected(ReadError{kind, "文件超过 " + describe_size(max_bytes)});
}

std::unexpected<ReadError> not_a_file() {
    return std::unexpected(ReadError{ReadError::Kind::NotAFile, "不是普通文件"});
}

enum class Links { Follow, Refuse };

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes, Links links) {
    // Sharing everything: a reader never stops a writer from replacing the file. Refusing
    // links opens a link as itself, so that it shows as one.
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (links == Links::Refuse)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    windows::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.is_open()) {
        auto error = GetLastError();
        // A folder is refused for what it is, in the same words as on other systems.
        auto attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(
                ReadError{ReadError::Kind::NotAFile, std::generic_category().message(EISDIR)});
        return refused(error);
    }
    // Pipes and devices (a named pipe, CON, NUL) are not read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return not_a_file();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return refused(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return not_a_file();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return refused(GetLastError());
    if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes)
        return too_large(ReadError::Kind::TooLarge, max_bytes);

    // The size is a hint only: a file may grow while it is read.
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    std::array<char, 1 << 16> chunk;
    for (;;) {
        // One byte past the limit tells a file that is too large.
        auto room = max_bytes - content.size();
        auto wanted = static_cast<DWORD>(room < chunk.size() ? room + 1 : chunk.size());
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.data(), wanted, &got, nullptr))
            return refused(GetLastError());
        if (got == 0)
            return content;
        if (content.size() + got > max_bytes)
            return too_large(ReadError::Kind::Grew, max_bytes);
        content.append(chunk.data(), got);
    }
}

} // namespace

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
    return read_regular_file(path, max_bytes, Links::Follow);
}

std::expected<std::string, ReadError> read_picked_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
    return read_regular_file(path, max_bytes, Links::Refuse);
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), windows::widen(mode).c_str());
}

} // namespace parlox
