#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"

#include "handle.hpp"
#include "wide.hpp"

#include <windows.h>

#include <aclapi.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

namespace parlox {

namespace {

std::unexpected<WriteError> failure(WriteStep step, DWORD error) {
    return std::unexpected(WriteError{step, windows::error_text(error)});
}

// Opens the temporary file for this writer alone: sharing nothing but deletion (so it can
// be renamed while open) keeps every other writer out until the handle is closed, and the
// system closes it for a writer that died, so its leftover is taken over. A live writer
// of the same file is waited for. A link in the temporary's place is opened as the link
// itself and refused, so the write can never land in a file elsewhere.
std::expected<windows::Handle, DWORD> lock_temporary(const std::filesystem::path& temporary,
                                                     DWORD rights) {
    for (;;) {
        windows::Handle file(
            CreateFileW(temporary.c_str(), rights, FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.is_open()) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (!GetFileInformationByHandle(file.get(), &info))
                return std::unexpected(GetLastError());
            if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return std::unexpected(static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
            return file;
        }
        auto error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return std::unexpected(error);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Leaves the file to the user running the program alone: one entry in a protected access
// list, so nothing inherited from the folder lets anyone else in.
DWORD restrict_to_owner(HANDLE file) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return GetLastError();
    windows::Handle owned_token(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return GetLastError();
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName =
        static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL list = nullptr;
    if (auto error = SetEntriesInAclW(1, &access, nullptr, &list))
        return error;
    auto error = SetSecurityInfo(file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, list, nullptr);
    LocalFree(list);
    return error;
}

DWORD write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        constexpr std::size_t most = 1 << 30;
        DWORD written = 0;
        auto size = static_cast<DWORD>(content.size() < most ? content.size() : most);
        if (!WriteFile(file, content.data(), size, &written, nullptr))
            return GetLastError();
        content.remove_prefix(written);
    }
    return ERROR_SUCCESS;
}

} // namespace

std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content,
                                                      std::string_view temporary_name,
                                                      FileAccess access) {
    auto folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::unexpected(WriteError{WriteStep::CreateFolder, error.message()});
    }
    // Only a regular file is replaced: a folder there is refused before anything is made.
    auto attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(
            WriteError{WriteStep::Replace, std::generic_category().message(EISDIR)});
    auto name = path.filename();
    name += ".tmp";
    auto temporary = folder / (temporary_name.empty() ? name : path_from_utf8(temporary_name));

    bool owner_only = access == FileAccess::OwnerOnly;
    auto file = lock_temporary(temporary, owner_only ? GENERIC_WRITE | WRITE_DAC : GENERIC_WRITE);
    if (!file)
        return failure(WriteStep::WriteTemporary, file.error());
    // From here the temporary is ours: drop it on failure rather than leave it to the next.
    auto abandon = [&](WriteStep step, DWORD error) {
        DeleteFileW(temporary.c_str());
        return failure(step, error);
    };
    // Before the first byte, and also for a leftover that was made for anyone.
    if (owner_only) {
        if (auto error = restrict_to_owner(file->get()))
            return abandon(WriteStep::WriteTemporary, error);
    }
    if (!SetEndOfFile(file->get()))
        return abandon(WriteStep::WriteTemporary, GetLastError());
    if (auto error = write_all(file->get(), content))
        return abandon(WriteStep::WriteTemporary, error);
    if (!FlushFileBuffers(file->get()))
        return abandon(WriteStep::WriteTemporary, GetLastError());
    // Renamed while still open, so a writer waiting for it opens a new temporary file; the
    // write-through flag returns once the new name is on disk.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(WriteStep::Replace, GetLastError());
    return {};
}

std::expected<void, std::string> remove_abandoned_temporary(const std::filesystem::path& path) {
    auto attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        auto error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return std::unexpected(windows::error_text(error));
    }
    // A link in a temporary's place goes, never what it names.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                               : DeleteFileW(path.c_str());
        if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND)
            return std::unexpected(windows::error_text(GetLastError()));
        return {};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(std::generic_category().message(EISDIR));
    // A live writer holds its temporary open, sharing nothing but deletion: this open, which
    // shares nothing at all, fails then and the file stays. Otherwise the file is gone when
    // the handle closes, and no writer could open it meanwhile.
    windows::Handle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (!file.is_open()) {
        auto error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND)
            return {};
        return std::unexpected(windows::error_text(error));
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
        return std::unexpected(windows::error_text(GetLastError()));
    return {};
}

} // namespace parlox
