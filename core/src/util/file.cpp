#include "parlox/util/file.hpp"

#include <atomic>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

namespace parlox {

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return fail("创建目录失败：" + error.message());
        }
    }
    // A name of its own per call, so two writers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    auto temporary = path;
    temporary += ".tmp-" +
                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" +
                 std::to_string(counter++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return fail("写入文件失败：" + path.string());
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return fail("替换文件失败：" + path.string());
    }
    return {};
}

} // namespace parlox
