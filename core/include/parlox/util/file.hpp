#pragma once

#include "parlox/util/result.hpp"

#include <filesystem>
#include <string_view>

namespace parlox {

// Writes the whole file next to its target first and then renames it into place, so a
// reader sees the old content or the new, never a half-written file. Creates missing
// parent folders.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

} // namespace parlox
