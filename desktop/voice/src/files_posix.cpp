// The POSIX side of the workflow's file access: reading a picked recording safely and the
// cross-process clone lock.

#include "clone_lock.hpp"

#include "parlox/util/ascii.hpp"
#include "parlox/util/text.hpp"
#include "parlox/voice/sample.hpp"
#include "parlox/voices/voice_manager.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlox::voice {

namespace {

constexpr std::string_view not_a_sample = "请选择不超过 20 MB 的非空 WAV 文件";

std::string system_text(int error) {
    return std::generic_category().message(error);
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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

Result<std::vector<std::uint8_t>> read_sample(const std::filesystem::path& path) {
    if (!equals_ascii_ci(path.extension().string(), ".wav"))
        return fail("请选择 WAV 录音文件");
    // Without O_NONBLOCK a FIFO would block here until a writer came, holding the clone.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP)
            return fail(std::string(not_a_sample));
        return fail("无法读取录音：" + system_text(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(system_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > voices::max_sample_bytes)
        return fail(std::string(not_a_sample));

    // Read one byte more than allowed, to tell a file that grew since fstat.
    const std::size_t limit = voices::max_sample_bytes + 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    std::array<std::uint8_t, 1 << 16> chunk;
    while (bytes.size() < limit) {
        auto got = ::read(file.get(), chunk.data(), std::min(chunk.size(), limit - bytes.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(system_text(errno));
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    if (bytes.size() == limit)
        return fail("录音超过 20 MB");
    return bytes;
}

Result<CloneLock> CloneLock::try_take(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return fail(system_text(errno));
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return fail("另一个窗口正在克隆录音，请稍后重试");
    return CloneLock(file.release());
}

CloneLock::CloneLock(CloneLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CloneLock::~CloneLock() {
    // Closing the last descriptor of the open file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace parlox::voice
