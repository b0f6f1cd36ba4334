#include "parlox/util/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace parlox {

namespace {

std::unexpected<WriteError> failure(WriteStep step, int error) {
    return std::unexpected(WriteError{step, std::generic_category().message(error)});
}

// Repeats a system call that a signal interrupted.
template <typename Call> auto retry(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// An open file, closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the temporary file and locks it. A writer that died released its lock, so its
// leftover is taken over; a live writer of the same file is waited for. The writer before
// may have renamed the file over the target while this one waited, so the name must still
// be the locked file, or it starts again. A link in the temporary's place is refused, so
// the write can never land in a file elsewhere.
std::expected<Descriptor, int> lock_temporary(const std::filesystem::path& temporary, mode_t mode) {
    for (;;) {
        Descriptor file(retry([&] {
            return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        }));
        if (!file.is_open())
            return std::unexpected(errno);
        if (retry([&] { return ::flock(file.get(), LOCK_EX); }) != 0)
            return std::unexpected(errno);
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.get(), &opened) != 0)
            return std::unexpected(errno);
        if (::lstat(temporary.c_str(), &named) == 0 && same_file(opened, named))
            return file;
    }
}

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        auto written = retry([&] { return ::write(fd, content.data(), content.size()); });
        if (written < 0)
            return errno;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int sync_folder(const std::filesystem::path& folder) {
    auto name = folder.empty() ? std::filesystem::path(".") : folder;
    Descriptor directory(
        retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory.is_open())
        return errno;
    return retry([&] { return ::fsync(directory.get()); }) == 0 ? 0 : errno;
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
    auto temporary = folder / (temporary_name.empty() ? path.filename().string() + ".tmp"
                                                      : std::string(temporary_name));

    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    auto file = lock_temporary(temporary, mode);
    if (!file)
        return failure(WriteStep::WriteTemporary, file.error());
    // From here the temporary is ours: drop it on failure rather than leave it to the next.
    auto abandon = [&](WriteStep step, int error) {
        ::unlink(temporary.c_str());
        return failure(step, error);
    };
    // A leftover temporary keeps the mode it was made with.
    if (access == FileAccess::OwnerOnly && retry([&] { return ::fchmod(file->get(), mode); }) != 0)
        return abandon(WriteStep::WriteTemporary, errno);
    if (retry([&] { return ::ftruncate(file->get(), 0); }) != 0)
        return abandon(WriteStep::WriteTemporary, errno);
    if (int error = write_all(file->get(), content))
        return abandon(WriteStep::WriteTemporary, error);
    if (retry([&] { return ::fsync(file->get()); }) != 0)
        return abandon(WriteStep::WriteTemporary, errno);
    // Renamed while still locked, so a writer waiting for the lock sees the name gone.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return abandon(WriteStep::Replace, errno);
    if (int error = sync_folder(folder))
        return failure(WriteStep::Replace, error);
    return {};
}

} // namespace parlox
