#pragma once

#include "parlox/commands/router.hpp"
#include "parlox/runtime/task.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace parlox::commands {

// What every bridge speaks, whatever carries it: one request {"id": 7, "command": "...",
// "args": {...}} in, one reply {"id": 7, "ok": <answer>} or {"id": 7, "error": "<text>"}
// out, the id handed back as it came. "args" may be left out for a command without
// arguments.

// The largest request taken. A preferences record with a full glossary (100 entries of
// two 120-character terms, every character escaped) is about 150 KB.
inline constexpr std::size_t max_request_bytes = std::size_t{1} << 20;
inline constexpr std::string_view request_too_long = "请求过长（超过 1 MiB），未执行。";

// Reads one request, runs its command and answers the reply's text, one line of JSON. A
// request that is no JSON object with a command name is refused with invalid_arguments,
// with its id when it has one. The router must outlive the task.
Task<std::string> serve_request(const CommandRouter& router, std::string request);

// The reply to a request that could not be read, so its id is not known: one too long.
std::string reply_without_id(std::string_view error);

} // namespace parlox::commands
