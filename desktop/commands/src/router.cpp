#include "parlox/commands/router.hpp"

#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace parlox::commands {

namespace {

// Longer than any command's name.
constexpr std::size_t shown_name_chars = 64;

Task<Answer> refuse(std::string text) {
    co_return fail(std::move(text));
}

// A handler that reads an argument as the wrong JSON type meets an exception from the JSON
// library; the request gets the arguments' refusal instead of never being answered.
Task<Answer> guarded(const Handler* handler, nlohmann::json args) {
    // The handler is both called and awaited inside the try, so a JSON exception is caught whether
    // it comes before or after the handler suspends. Exceptions of other types pass through.
    try {
        co_return co_await (*handler)(std::move(args));
    } catch (const nlohmann::json::exception&) {
    }
    co_return fail(std::string(invalid_arguments));
}

} // namespace

std::string unknown_command(std::string_view name) {
    auto shown = first_chars(name, shown_name_chars);
    return fmt::format("未知命令：{}{}", shown, shown.size() < name.size() ? "…" : "");
}

void CommandRouter::add(std::string name, Handler handler) {
    // Adding a name again replaces its earlier handler.
    m_handlers.insert_or_assign(std::move(name), std::move(handler));
}

Task<Answer> CommandRouter::dispatch(std::string name, nlohmann::json args) const {
    auto handler = m_handlers.find(name);
    if (handler == m_handlers.end())
        return refuse(unknown_command(name));
    if (!args.is_object())
        return refuse(std::string(invalid_arguments));
    // The task keeps a pointer into the table, which is why the router must outlive it and the
    // table must not change once dispatching has begun.
    return guarded(&handler->second, std::move(args));
}

std::vector<std::string> CommandRouter::names() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : m_handlers)
        names.push_back(name);
    return names;
}

} // namespace parlox::commands
