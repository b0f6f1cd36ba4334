#include "files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace parlox::voices {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::error_code last_error() {
    return {errno == 0 ? EIO : errno, std::generic_category()};
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now, reporting what close() says.
    std::error_code close() {
        int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0 ? std::error_code{} : last_error();
    }

private:
    int m_fd;
};

} // namespace

std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::unexpected(last_error());
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 1 << 16> chunk;
    for (;;) {
        errno = 0;
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < chunk.size())
            break;
    }
    if (std::ferror(file.get()))
        return std::unexpected(last_error());
    return bytes;
}

std::error_code write_synced(const std::filesystem::path& path, std::string_view content) {
    errno = 0;
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return last_error();
    while (!content.empty()) {
        auto written = ::write(file.get(), content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0)
        return last_error();
    return file.close();
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    errno = 0;
    Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0)
        return last_error();
    if (::fsync(handle.get()) != 0)
        return last_error();
    return {};
}

} // namespace parlox::voices
