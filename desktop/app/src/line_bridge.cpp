/*
 * Reads requests on the calling thread, starts each valid one as a task and writes the answers as
 * the tasks finish. The reading loop and the tasks share one Output, whose lock keeps the lines
 * whole. A quick command can overtake a slow one, so the other side has to match answers to
 * requests by id.
 */
#include "parlox/app/line_bridge.hpp"

#include "parlox/runtime/task_handle.hpp"
#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace parlox::app {

namespace {

using nlohmann::json;

class Output {
public:
    explicit Output(std::ostream& out) : m_out(out) {}

    void answer(json id, commands::Answer result) {
        json line = {{"id", std::move(id)}};
        if (result)
            line["ok"] = std::move(*result);
        else
            line["error"] = std::move(result.error());
        // Text from elsewhere (a service's message) may hold invalid UTF-8; it must not
        // cost the answer.
        auto text = line.dump(-1, ' ', false, json::error_handler_t::replace);
        // The text is built before the lock is taken, so tasks wait only for each other's writes.
        // Text, newline and flush stay under one lock, so answers do not mix and a reader on a
        // pipe gets each one promptly.
        std::lock_guard lock(m_mutex);
        m_out << text << '\n' << std::flush;
    }

private:
    std::mutex m_mutex;
    std::ostream& m_out;
};

Task<void> run_command(const commands::CommandRouter* router, std::shared_ptr<Output> output,
                       json id, std::string command, json args) {
    auto result = co_await router->dispatch(std::move(command), std::move(args));
    output->answer(std::move(id), std::move(result));
}

} // namespace

void serve_lines(const commands::CommandRouter& router, Executor executor, std::istream& in,
                 std::ostream& out) {
    auto output = std::make_shared<Output>(out);
    std::vector<TaskHandle<>> running;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // A line that does not parse becomes JSON null and fails the object test below. So `hello`
        // is refused with a null id, while `{"id": 7}` is refused with id 7.
        auto request = parse_json(line).value_or(json());
        json id = nullptr;
        if (request.is_object() && request.contains("id"))
            id = request["id"];
        if (!request.is_object() || !request.contains("command") ||
            !request["command"].is_string()) {
            output->answer(std::move(id), fail(std::string(commands::invalid_arguments)));
            continue;
        }
        auto command = request["command"].get<std::string>();
        json args = request.contains("args") ? request["args"] : json::object();
        // Finished handles are dropped before a new one is added, so the list does not grow with
        // every request of a long session.
        std::erase_if(running, [](const TaskHandle<>& task) { return task.finished(); });
        running.push_back(spawn(executor, run_command(&router, output, std::move(id),
                                                      std::move(command), std::move(args))));
    }
    // The tasks point to the caller's router and write to the caller's stream, so none may still
    // be running when this function returns.
    for (const auto& task : running)
        task.wait();
}

} // namespace parlox::app
