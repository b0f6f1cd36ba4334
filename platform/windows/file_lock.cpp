#include "parlox/util/file_lock.hpp"

#include "wide.hpp"

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace parlox {

namespace {

std::unexpected<LockError> cannot_open(std::string reason) {
    return std::unexpected(LockError{LockError::Kind::CannotOpen, std::move(reason)});
}

} // namespace

std::expected<FileLock, LockError> FileLock::try_take(const std::filesystem::path& path) {
    // The link itself is opened, so that it can be refused instead of followed.
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        auto error = GetLastError();
        auto attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return cannot_open(std::generic_category().message(EISDIR));
        return cannot_open(windows::error_text(error));
    }
    FileLock lock(reinterpret_cast<std::intptr_t>(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return cannot_open("不是普通文件");
    if (!GetFileInformationByHandle(handle, &info))
        return cannot_open(windows::error_text(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return cannot_open("不是普通文件");
    // A byte-range lock over everything belongs to this handle: another open of the file,
    // in this process or another, is refused it as well.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole))
        return std::unexpected(
            LockError{LockError::Kind::Busy, windows::error_text(GetLastError())});
    return lock;
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    if (m_handle != no_handle)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

} // namespace parlox
