#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace parlox {

// The step of an atomic write that failed; callers with texts of their own word each one.
enum class WriteStep {
    CreateFolder,   // making the target's missing folders
    WriteTemporary, // writing and syncing the temporary file
    Replace,        // renaming it over the target and syncing the folder
};

struct WriteError {
    WriteStep step;
    std::string reason; // the operating system's error text

    // "创建目录失败：…", "写临时文件失败：…" or "替换文件失败：…".
    std::string message() const;
};

// Why reading a whole file failed.
struct ReadError {
    enum class Step { Open, Read } step;
    std::error_code code; // ENOENT when the file, or a folder on its path, is missing
};

// The whole content of a file.
std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path);

// Writes a file the user cares about so that a crash or a power loss leaves the old
// content or the new, never a mix or an empty file: missing folders are made, the bytes go
// to the temporary file `temporary_name` in the target's folder (default: the target's
// name followed by ".tmp"), which is synced, renamed over the target, and the folder is
// synced. Writers of the same temporary file take turns, and a temporary file left by a
// writer that died is taken over by the next one, so at most one is ever left behind.
// Defined by the platform layer.
std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content,
                                                      std::string_view temporary_name = {});

} // namespace parlox
