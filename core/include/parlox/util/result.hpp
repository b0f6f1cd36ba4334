#pragma once

#include <expected>
#include <string>

namespace parlox {

// Errors travel as values carrying the user-facing text; nothing throws across modules.
template <typename T> using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace parlox
