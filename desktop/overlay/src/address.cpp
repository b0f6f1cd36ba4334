/*
 * Makes, loads and saves the token and port of the overlay's address. Loading starts from the
 * preferred port and an empty token, takes over each stored value that passes its check, and makes
 * a token if none was taken.
 */
#include "parlox/overlay/address.hpp"

#include "parlox/net/crypto.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox::overlay {

namespace {

constexpr std::size_t token_bytes = 16;
// Far more than the file ever holds; a larger file is damaged, not read.
constexpr std::size_t max_file_size = 4096;

bool is_token(std::string_view text) {
    return text.size() == 2 * token_bytes && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

Result<std::string> make_token() {
    auto bytes = random_bytes(token_bytes);
    if (!bytes)
        return fail(bytes.error());
    return to_hex(*bytes);
}

Result<OverlayAddress> kept_address(const std::filesystem::path& file) {
    OverlayAddress address{.port = preferred_port};
    if (auto text = read_file(file, max_file_size)) {
        // Token and port are judged separately: a file with a bad token and port 5000 keeps 5000
        // and gets a new token.
        if (auto kept = parse_json(*text); kept && kept->is_object()) {
            if (auto token = text_member(*kept, "token"); is_token(token))
                address.token = std::move(token);
            auto port = kept->find("port");
            // The range is checked before narrowing to 16 bits, where 70000 would turn into 4464.
            // A stored 0 leaves the preferred port.
            if (port != kept->end() && port->is_number_unsigned() && *port > 0 && *port <= 65535)
                address.port = port->get<std::uint16_t>();
        }
    }
    // The new token exists only in the returned address; it lasts across starts only if the caller
    // passes it to keep_address().
    if (address.token.empty()) {
        auto token = make_token();
        if (!token)
            return fail(token.error());
        address.token = std::move(*token);
    }
    return address;
}

Status keep_address(const std::filesystem::path& file, const OverlayAddress& address) {
    nlohmann::json kept = {{"token", address.token}, {"port", address.port}};
    if (auto written = write_file_atomically(file, kept.dump(), {}, FileAccess::OwnerOnly);
        !written)
        return fail("保存字幕叠加地址失败：" + written.error().message());
    return {};
}

} // namespace parlox::overlay
