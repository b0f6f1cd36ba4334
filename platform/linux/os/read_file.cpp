#include "parlox/util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace parlox {

namespace {

std::unexpected<ReadError> refused(int error) {
    auto kind = error == ENOENT ? ReadError::Kind::Missing : ReadError::Kind::System;
    return std::unexpected(ReadError{kind, std::generic_category().message(error)});
}

std::unexpected<ReadError> too_large(std::size_t max_bytes) {
    return std::unexpected(
        ReadError{ReadError::Kind::TooLarge, "文件超过 " + describe_size(max_bytes)});
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return refused(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return refused(errno);
    if (S_ISDIR(info.st_mode))
        return refused(EISDIR);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(ReadError{ReadError::Kind::NotAFile, "不是普通文件"});
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large(max_bytes);

    // The size is a hint only: a file may grow while it is read, and some report none.
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 1 << 16> chunk;
    for (;;) {
        // One byte past the limit tells a file that is too large.
        auto room = max_bytes - content.size();
        auto wanted = room < chunk.size() ? room + 1 : chunk.size();
        auto got = ::read(file.get(), chunk.data(), wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return refused(errno);
        }
        if (got == 0)
            return content;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes)
            return too_large(max_bytes);
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace parlox
