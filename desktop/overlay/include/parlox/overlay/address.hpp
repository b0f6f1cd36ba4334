#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlox::overlay {

// The port tried first, so a browser source set up once keeps working while the port is
// free; another one is taken when it is not.
inline constexpr std::uint16_t preferred_port = 47631;

// What makes the overlay's address: the port it listens on (0: any free one) and the
// token a page must show.
struct OverlayAddress {
    std::string token;
    std::uint16_t port = 0;

    bool operator==(const OverlayAddress&) const = default;
};

// The file in the application data folder that keeps the address across starts, readable
// by its owner only: {"token": "<32 hex digits>", "port": <port>}.
inline constexpr std::string_view address_file_name = "overlay.json";

// A new random token.
Result<std::string> make_token();

// The address kept in `file`: its token, and its port (the preferred port when it names
// none). A missing, unreadable or damaged file, or one whose token is no token of ours,
// gives a new token: the streamer pastes the new address once, nothing more is wrong.
Result<OverlayAddress> kept_address(const std::filesystem::path& file);

// Replaces the file in one step, private to its owner. The failure's text never holds the
// token.
Status keep_address(const std::filesystem::path& file, const OverlayAddress& address);

} // namespace parlox::overlay
