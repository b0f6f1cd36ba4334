/*
 * Reads whole regular files into memory under a byte limit. Both readers share one routine and
 * differ only in whether a link as the last part of the path is followed or refused. The limit is
 * checked twice, against the reported size before reading and against the bytes that really
 * arrive.
 */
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

// Only ENOENT counts as Missing, so a caller can tell an absent file from one that could not be
// read.
std::unexpected<ReadError> refused(int error) {
    auto kind = error == ENOENT ? ReadError::Kind::Missing : ReadError::Kind::System;
    return std::unexpected(ReadError{kind, std::generic_category().message(error)});
}

std::unexpected<ReadError> too_large(ReadError::Kind kind, std::size_t max_bytes) {
    return std::unexpected(ReadError{kind, "文件超过 " + describe_size(max_bytes)});
}

std::unexpected<ReadError> not_a_file(std::string reason) {
    return std::unexpected(ReadError{ReadError::Kind::NotAFile, std::move(reason)});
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

enum class Links { Follow, Refuse };

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes, Links links) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // O_NOFOLLOW concerns the last component only; links among the parent folders are still
    // followed.
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    Descriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        // When links are followed, ELOOP means a chain that is too long or circular, so it stays a
        // system error.
        if (errno == ELOOP && links == Links::Refuse)
            return not_a_file("不是普通文件");
        return refused(errno);
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0)
        return refused(errno);
    if (S_ISDIR(info.st_mode))
        return not_a_file(std::generic_category().message(EISDIR));
    if (!S_ISREG(info.st_mode))
        return not_a_file("不是普通文件");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large(ReadError::Kind::TooLarge, max_bytes);

    // The size is a hint only: a file may grow while it is read, and some report none.
    std::string content;
    // The check above keeps this reservation within max_bytes.
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 1 << 16> chunk;
    for (;;) {
        // One byte past the limit tells a file that is too large.
        auto room = max_bytes - content.size();
        // With a limit of 10 and 10 bytes held, room is 0 and one byte is asked for: getting none
        // means the end, getting one makes 11 and fails below. The comparison comes before the
        // addition, so room + 1 cannot overflow even for the largest limit.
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
            return too_large(ReadError::Kind::Grew, max_bytes);
        content.append(chunk.data(), static_cast<std::size_t>(got));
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

// Null on failure, with errno set by fopen; the caller closes the stream.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace parlox
