/*
 * Words file results for the user: which step of a write failed and why, and how large a size is.
 */
#include "parlox/util/file.hpp"

#include <fmt/format.h>

namespace parlox {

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

// Picks the largest unit that divides the count exactly, so nothing is rounded: 2048 gives "2
// KiB", but 1536 stays in bytes.
std::string describe_size(std::size_t bytes) {
    constexpr std::size_t kib = 1024;
    if (bytes >= kib * kib * kib && bytes % (kib * kib * kib) == 0)
        return fmt::format("{} GiB", bytes / (kib * kib * kib));
    if (bytes >= kib * kib && bytes % (kib * kib) == 0)
        return fmt::format("{} MiB", bytes / (kib * kib));
    if (bytes >= kib && bytes % kib == 0)
        return fmt::format("{} KiB", bytes / kib);
    return fmt::format("{} 字节", bytes);
}

} // namespace parlox
