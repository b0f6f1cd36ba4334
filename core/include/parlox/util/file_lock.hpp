#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace parlox {

struct LockError {
    enum class Kind {
        Busy,       // another process, or another open of the file, holds the lock
        CannotOpen, // the file cannot be opened or made, or is no regular file
    };
    Kind kind;
    // The operating system's error text, or "不是普通文件" for a link, a FIFO, a device.
    std::string reason;
};

// An exclusive advisory lock on a file across processes, held until the object goes. The
// file is made when missing and never deleted.
class FileLock {
public:
    // Takes the lock without waiting. Only a regular file is opened: a link at the name is
    // refused rather than followed, and a FIFO never blocks the opening. Defined by the
    // platform layer, as is everything that touches the handle.
    static std::expected<FileLock, LockError> try_take(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, no_handle)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    // What Windows calls an invalid handle, and no descriptor on Linux either.
    static constexpr std::intptr_t no_handle = -1;

    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}

    // The system's handle of the open file.
    std::intptr_t m_handle;
};

} // namespace parlox
