#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace parlox::voices {

// The whole file, or the system's reason it could not be read (ENOENT when it, or a folder
// on its path, is missing).
std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& path);

} // namespace parlox::voices
