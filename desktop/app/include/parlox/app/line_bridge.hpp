#pragma once

#include "parlox/commands/router.hpp"
#include "parlox/runtime/runtime.hpp"

#include <istream>
#include <ostream>

namespace parlox::app {

// The commands over lines of JSON, for tests, scripts and automation: each line of `in` is
// one request {"id": 7, "command": "...", "args": {...}}, each line written to `out` one
// answer {"id": 7, "ok": ...} or {"id": 7, "error": "..."}, in the order the commands
// finish. "args" may be left out for a command without arguments. Returns at the end of
// `in`, once every request read has been answered.
//
// Threading: runs on a plain thread (never the run time's); the commands run as tasks on
// `executor`, and `out` is written from them under a lock.
void serve_lines(const commands::CommandRouter& router, Executor executor, std::istream& in,
                 std::ostream& out);

} // namespace parlox::app
