/*
 * Reads a file into memory in 64 KiB pieces through the C library and reports failure through
 * errno, which is cleared before each call that may set it.
 */
#include "files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace parlox::voices {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A failure that set no errno becomes EIO, since code 0 would read as success.
std::error_code last_error() {
    return {errno == 0 ? EIO : errno, std::generic_category()};
}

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
        // A short read means the end or an error, which ferror below tells apart.
        if (got < chunk.size())
            break;
    }
    if (std::ferror(file.get()))
        return std::unexpected(last_error());
    return bytes;
}

} // namespace parlox::voices
