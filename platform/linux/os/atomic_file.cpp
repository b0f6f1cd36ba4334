#include "parlox/util/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace parlox {

namespace {

constexpr std::string_view not_a_file = "不是普通文件";

std::string system_text(int error) {
    return std::generic_category().message(error);
}

std::unexpected<WriteError> failure(WriteStep step, std::string reason) {
    return std::unexpected(WriteError{step, std::move(reason)});
}

std::unexpected<WriteError> failure(WriteStep step, int error) {
    return failure(step, system_text(error));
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
// the write can never land in a file elsewhere, and so is a FIFO or a device: opened
// without waiting for a reader, and never waited on for the lock.
std::expected<Descriptor, std::string> lock_temporary(const std::filesystem::path& temporary,
                                                      mode_t mode) {
    for (;;) {
        Descriptor file(retry([&] {
            return ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
        }));
        if (!file.is_open())
            return std::unexpected(errno == ENXIO ? std::string(not_a_file) : system_text(errno));
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0)
            return std::unexpected(system_text(errno));
        if (!S_ISREG(opened.st_mode))
            return std::unexpected(std::string(not_a_file));
        if (retry([&] { return ::flock(file.get(), LOCK_EX); }) != 0)
            return std::unexpected(system_text(errno));
        struct stat named {};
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

// Hastens the rename to the disk. The kernel writes it back on its own in any case, so a
// folder that cannot be synced changes nothing for the caller.
void sync_folder(const std::filesystem::path& folder) {
    auto name = folder.empty() ? std::filesystem::path(".") : folder;
    Descriptor directory(
        retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (directory.is_open())
        (void)retry([&] { return ::fsync(directory.get()); });
}

// The file that a link at `path` names, through a chain of links; `path` itself when it is
// no link. The kernel gives up on a chain as long as this too.
std::expected<std::filesystem::path, int> link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::error_code error;
        auto named = std::filesystem::read_symlink(path, error);
        if (error)
            return std::unexpected(error.value());
        path = named.is_absolute() ? named : path.parent_path() / named;
    }
    return std::unexpected(ELOOP);
}

// Why the target may not be replaced: only a regular file is, and a missing one is made.
std::optional<std::string> refusal_to_replace(const std::filesystem::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    return S_ISDIR(info.st_mode) ? system_text(EISDIR) : std::string(not_a_file);
}

std::expected<void, std::string> unlink_if_there(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(system_text(errno));
    return {};
}

} // namespace

std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content,
                                                      std::string_view temporary_name,
                                                      FileAccess access) {
    // Written through a link, so a user's link to a file kept elsewhere stays a link.
    auto target = link_target(path);
    if (!target)
        return failure(WriteStep::Replace, target.error());
    if (auto refusal = refusal_to_replace(*target))
        return failure(WriteStep::Replace, std::move(*refusal));
    auto folder = target->parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::unexpected(WriteError{WriteStep::CreateFolder, error.message()});
    }
    auto temporary = folder / (temporary_name.empty() ? target->filename().string() + ".tmp"
                                                      : std::string(temporary_name));

    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    auto file = lock_temporary(temporary, mode);
    if (!file)
        return failure(WriteStep::WriteTemporary, std::move(file.error()));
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
    if (::rename(temporary.c_str(), target->c_str()) != 0)
        return abandon(WriteStep::Replace, errno);
    // The file holds the new content from here on, whatever the folder's sync says.
    sync_folder(folder);
    return {};
}

std::expected<void, std::string> remove_abandoned_temporary(const std::filesystem::path& path) {
    Descriptor file(retry(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
    if (!file.is_open()) {
        if (errno == ENOENT)
            return {};
        // A link in a temporary's place goes, never what it names; so does a socket.
        if (errno == ELOOP || errno == ENXIO)
            return unlink_if_there(path);
        return std::unexpected(system_text(errno));
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
        return std::unexpected(system_text(errno));
    if (S_ISDIR(opened.st_mode))
        return std::unexpected(system_text(EISDIR));
    if (!S_ISREG(opened.st_mode))
        return unlink_if_there(path);
    // A live writer holds its temporary locked until the rename.
    if (retry([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK)
            return {};
        return std::unexpected(system_text(errno));
    }
    // A writer may have renamed the file meanwhile, and another made a new one.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(opened, named))
        return {};
    return unlink_if_there(path);
}

} // namespace parlox
