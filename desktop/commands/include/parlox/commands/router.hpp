#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::commands {

// Refusals every command shares, whichever bridge the request came through.
inline constexpr std::string_view invalid_arguments = "命令参数无效。";
// The name is cut after a few dozen characters, so the refusal never grows with what was
// sent.
std::string unknown_command(std::string_view name);

using Answer = Result<nlohmann::json>;

// Runs one command. `args` is always a JSON object; members the command does not take are
// ignored.
using Handler = std::function<Task<Answer>(nlohmann::json args)>;

// The whole command surface of the page: a table from command name to handler. Both the
// web view's message handler and the line bridge on standard input call dispatch().
//
// Threading: fill the table before the first dispatch; dispatch() may then run from any
// number of tasks at once. The router must outlive every task it dispatched.
class CommandRouter {
public:
    void add(std::string name, Handler handler);

    // The command's answer, or one failure text: the unknown-command text for a name
    // nobody registered, invalid_arguments when `args` is not an object.
    Task<Answer> dispatch(std::string name, nlohmann::json args) const;

    // The registered names, sorted.
    std::vector<std::string> names() const;

private:
    std::map<std::string, Handler, std::less<>> m_handlers;
};

} // namespace parlox::commands
