#pragma once

#include "parlox/util/result.hpp"

#include <filesystem>

namespace parlox::voice {

// An exclusive advisory lock on a file, held until the object goes. The file is created
// when missing and never deleted.
class CloneLock {
public:
    // Fails with the system's text when the file cannot be opened, and with the busy text
    // when another process (or another open of the file) holds the lock.
    static Result<CloneLock> try_take(const std::filesystem::path& path);

    CloneLock(CloneLock&& other) noexcept;
    CloneLock& operator=(CloneLock&&) = delete;
    ~CloneLock();

private:
    explicit CloneLock(int fd) : m_fd(fd) {}

    int m_fd;
};

} // namespace parlox::voice
