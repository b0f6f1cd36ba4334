#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace parlox::voices {

// The whole file, or the system's reason it could not be read (ENOENT when it, or a folder
// on its path, is missing).
std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& path);

// Writes the content to the file (created or truncated) and flushes it to the disk.
std::error_code write_synced(const std::filesystem::path& path, std::string_view content);

// Flushes a folder's entries (a rename into it) to the disk.
std::error_code sync_folder(const std::filesystem::path& folder);

} // namespace parlox::voices
