#include "parlox/util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace parlox {

namespace {

std::unexpected<LockError> cannot_open(std::string reason) {
    return std::unexpected(LockError{LockError::Kind::CannotOpen, std::move(reason)});
}

} // namespace

std::expected<FileLock, LockError> FileLock::try_take(const std::filesystem::path& path) {
    // Without O_NOFOLLOW a link would have the file made wherever it points; without
    // O_NONBLOCK a FIFO would block until a reader came.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO)
            return cannot_open("不是普通文件");
        return cannot_open(std::generic_category().message(errno));
    }
    FileLock lock(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return cannot_open(std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode))
        return cannot_open("不是普通文件");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(
            LockError{LockError::Kind::Busy, std::generic_category().message(errno)});
    return lock;
}

FileLock::~FileLock() {
    // Closing the last descriptor of the open file releases the lock.
    if (m_handle != no_handle)
        ::close(static_cast<int>(m_handle));
}

} // namespace parlox
