#include "parlox/app/commands.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace parlox::app {

namespace {

using commands::Answer;
using nlohmann::json;
using studio::PressSource;

// Page presses go through push-to-talk, which owns the hold; every other action goes
// straight to the studio. Snapshots come back with the key's state added.
Task<Answer> studio_command(studio::StudioActions studio, studio::PushToTalk* push_to_talk,
                            json args) {
    auto command = commands::object_member(args, "command");
    if (!command)
        co_return fail(command.error());
    auto action_member = command->find("action");
    std::string action;
    if (action_member != command->end() && action_member->is_string())
        action = action_member->get<std::string>();

    Answer answer;
    if (action == "ptt_down" || action == "ptt_up") {
        const bool pressed = action == "ptt_down";
        // A press from the page starts afresh, like one from the key.
        if (pressed)
            push_to_talk->clear_error();
        answer = co_await push_to_talk->transition(PressSource::Page, pressed);
    } else {
        if (action == "dismiss")
            push_to_talk->clear_error();
        answer = co_await studio(std::move(*command));
    }
    if (answer)
        push_to_talk->update_shortcut(*answer);
    co_return answer;
}

Task<Answer> open_captions(WindowHost* windows) {
    auto opened = co_await windows->open_captions();
    if (!opened)
        co_return fail(opened.error());
    co_return json(nullptr);
}

} // namespace

void register_commands(commands::CommandRouter& router, const CommandTargets& targets) {
    router.add("studio_command", [targets](json args) {
        return studio_command(targets.studio, targets.push_to_talk, std::move(args));
    });
    router.add("open_captions", [targets](json) { return open_captions(targets.windows); });
}

} // namespace parlox::app
