// Endpoint addresses come from config.json and from servers' redirects. A parsed URL must be
// safe to put on the wire and read back to itself; resolving a reference against it must
// hold to the same.
#include "parlox/net/text.hpp"
#include "parlox/net/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void check(const parlox::Url& url) {
    auto text = url.to_string();
    require(parlox::is_valid_header_value(text) && parlox::is_valid_header_value(url.target()));
    auto again = parlox::Url::parse(text);
    require(again && *again == url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the URL, the rest a reference to resolve against it.
    auto newline = input.find('\n');
    auto url = parlox::Url::parse(input.substr(0, newline));
    if (!url)
        return 0;
    check(*url);
    if (newline != std::string_view::npos) {
        if (auto resolved = url->resolve(input.substr(newline + 1)))
            check(*resolved);
    }
    return 0;
}
