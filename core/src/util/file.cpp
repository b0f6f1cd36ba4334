#include "parlox/util/file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace parlox {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// errno after a failed C library call; some report no reason.
std::error_code last_error() {
    return {errno == 0 ? EIO : errno, std::generic_category()};
}

} // namespace

std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path) {
    errno = 0;
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file)
        return std::unexpected(ReadError{ReadError::Step::Open, last_error()});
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
        return std::unexpected(ReadError{ReadError::Step::Read, last_error()});
    return bytes;
}

std::string WriteError::message() const {
    switch (step) {
    case WriteStep::CreateFolder:
        return "创建目录失败：" + reason;
    case WriteStep::WriteTemporary:
        return "写临时文件失败：" + reason;
    case WriteStep::Replace:
        break;
    }
    return "替换文件失败：" + reason;
}

} // namespace parlox
