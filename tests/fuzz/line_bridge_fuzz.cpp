// What a script writes to `parlox --bridge`: the bytes arrive in chunks of any size (the
// first byte of the input chooses it), the lines they make must be the lines an independent
// split finds, none past the limit held, and every request gets one well-formed reply.
#include "parlox/app/line_bridge.hpp"
#include "parlox/commands/protocol.hpp"

#include "support/run_task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using Lines = std::vector<std::optional<std::string>>;

// Small, so the fuzzer's inputs cross it.
constexpr std::size_t limit = 48;

void require(bool condition) {
    if (!condition)
        std::abort();
}

Lines split(std::string_view bytes) {
    Lines lines;
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        auto line = bytes.substr(0, end);
        if (line.size() > limit)
            lines.emplace_back(std::nullopt);
        else if (end != std::string_view::npos || !line.empty())
            lines.emplace_back(std::string(line));
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

const parlox::commands::CommandRouter& router() {
    static const auto table = [] {
        parlox::commands::CommandRouter echo;
        echo.add("echo",
                 [](json args) -> parlox::Task<parlox::commands::Answer> { co_return args; });
        return echo;
    }();
    return table;
}

void check_reply(const std::string& request) {
    auto reply = json::parse(
        parlox::test::run_task(parlox::commands::serve_request(router(), request)), nullptr, false);
    require(reply.is_object() && reply.contains("id"));
    require(reply.contains("ok") != reply.contains("error"));
    require(reply.contains("ok") || reply["error"].is_string());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Lines lines;
    auto take = [&](std::optional<std::string> line) {
        lines.push_back(std::move(line));
    };
    parlox::app::LineSplitter splitter(limit);
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        splitter.feed(bytes.substr(at, chunk), take);
    splitter.finish(take);
    require(lines == split(bytes));

    for (const auto& line : lines) {
        if (line)
            check_reply(*line);
    }
    return 0;
}
