#pragma once

#include <string_view>

namespace parlox::app {

inline constexpr std::string_view product_name = "Parlox";
inline constexpr std::string_view version = "0.1.0";
// Also the name of the application's folders.
inline constexpr std::string_view identifier = "com.parlox.app";

} // namespace parlox::app
