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
    Replace,        // renaming it over the target
};

struct WriteError {
    WriteStep step;
    std::string reason; // the operating system's error text

    // "创建目录失败：…", "写临时文件失败：…" or "替换文件失败：…".
    std::string message() const;
};

// Who may read a written file: whoever the process's umask lets, or its owner alone (a
// secret such as a token).
enum class FileAccess { Default, OwnerOnly };

// Writes a file the user cares about so that a crash or a power loss leaves the old
// content or the new, never a mix or an empty file: missing folders are made, the bytes go
// to the temporary file `temporary_name` in the target's folder (default: the target's
// name followed by ".tmp"), which is synced, renamed over the target, and the folder is
// synced. Writers of the same temporary file take turns, and a temporary file left by a
// writer that died is taken over by the next one, so at most one is ever left behind.
//
// A link at `path` is followed: the file it names is replaced and the link stays. Only a
// regular file is replaced; anything else there (a folder, a FIFO, a device) is refused,
// and so is anything but a regular file in the temporary's place, without waiting on it.
// Once the rename is done the write has succeeded: a folder that cannot be synced after it
// is no failure, since the file already holds the new content. With OwnerOnly the
// temporary file is made private before the first byte goes in, so the content is never
// readable by others, not even for a moment. Defined by the platform layer.
std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content,
                                                      std::string_view temporary_name = {},
                                                      FileAccess access = FileAccess::Default);

// Removes a temporary file of `write_file_atomically` that a killed writer left behind,
// unless a live writer holds it. Whatever else sits under the name (a link, a FIFO) goes
// too, unopened; a missing file is fine. Fails with the operating system's error text.
// Defined by the platform layer.
std::expected<void, std::string> remove_abandoned_temporary(const std::filesystem::path& path);

struct ReadError {
    enum class Kind {
        Missing,  // the file, or a folder on its path, does not exist
        NotAFile, // a folder, a device, a FIFO or a socket (or a link, for a picked file)
        TooLarge, // larger than the reader allows
        Grew,     // within the limit by its size, yet more came (it grew, or reports none)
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

// Reads a file the user picked in a dialog as `read_file` does, but only the file itself:
// a link at the path is refused (NotAFile) instead of followed. Defined by the platform
// layer.
std::expected<std::string, ReadError> read_picked_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes);

// std::fopen for a path, whatever characters it holds (Windows opens files by their UTF-16
// names; std::fopen takes the ANSI code page). Defined by the platform layer.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// "1 MiB", "16 MiB", "1 GiB", "512 KiB", "100 字节": how a limit is worded in messages.
std::string describe_size(std::size_t bytes);

} // namespace parlox
