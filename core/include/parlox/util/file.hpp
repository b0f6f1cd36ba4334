#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

struct ReadError {
    enum class Kind {
        Missing,  // the file, or a folder on its path, does not exist
        NotAFile, // a folder, a device, a FIFO or a socket
        TooLarge, // more bytes than the reader allows
        System,   // the operating system refused
    };
    Kind kind;
    // The operating system's error text, or what is wrong in words: "Is a directory",
    // "不是普通文件", "文件超过 1 MiB".
    std::string reason;
};

// Reads a whole regular file of at most `max_bytes` bytes. Anything else is refused without
// waiting or reading it all: opening a FIFO never blocks, a device such as /dev/zero is not
// read, and a file that is larger, or keeps growing while it is read, stops the reading one
// byte past the limit. Defined by the platform layer.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes);

// std::fopen for a path, whatever characters it holds (Windows opens files by their UTF-16
// names; std::fopen takes the ANSI code page). Defined by the platform layer.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// "1 MiB", "16 MiB", "1 GiB", "512 KiB", "100 字节": how a limit is worded in messages.
std::string describe_size(std::size_t bytes);

} // namespace parlox
