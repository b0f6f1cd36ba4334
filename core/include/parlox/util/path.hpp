#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace parlox {

// A path as text for JSON, messages and the page: UTF-8 on every system (Windows keeps
// paths as UTF-16, so `path.string()` would give the ANSI code page there). Bytes that are
// not UTF-8, which a Linux file name may hold, read as U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// The path that UTF-8 text names, as the page or a configuration file gives it.
std::filesystem::path path_from_utf8(std::string_view text);

} // namespace parlox
