/*
 * Carries one request text through size check, parsing and dispatch to one reply text. Refusals
 * and answers alike are built by reply(), so each message holds an id and either "ok" or "error".
 */
#include "parlox/commands/protocol.hpp"

#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace parlox::commands {

namespace {

using nlohmann::json;

std::string reply(json id, Answer answer) {
    json message = {{"id", std::move(id)}};
    if (answer)
        message["ok"] = std::move(*answer);
    else
        message["error"] = std::move(answer.error());
    // Text from elsewhere (a service's message) may hold invalid UTF-8; it must not cost
    // the reply.
    return compact_json(message);
}

} // namespace

Task<std::string> serve_request(const CommandRouter& router, std::string text) {
    // Checked before parsing, so an oversized request is answered with a null id; exactly 1048576
    // bytes still pass.
    if (text.size() > max_request_bytes)
        co_return reply_without_id(request_too_long);
    // Text that does not parse becomes a JSON null, which has no id to hand back.
    auto request = parse_json(text).value_or(json());
    json id = nullptr;
    if (request.is_object() && request.contains("id"))
        id = std::move(request["id"]);
    const auto* name = string_member(request, "command");
    if (!name)
        co_return reply(std::move(id), fail(std::string(invalid_arguments)));
    auto command = *name;
    // dispatch() refuses args that are no object, so left-out args become an empty one, while an
    // explicit null is refused.
    json args = request.contains("args") ? std::move(request["args"]) : json::object();
    auto answer = co_await router.dispatch(std::move(command), std::move(args));
    co_return reply(std::move(id), std::move(answer));
}

std::string reply_without_id(std::string_view error) {
    return reply(nullptr, fail(std::string(error)));
}

} // namespace parlox::commands
