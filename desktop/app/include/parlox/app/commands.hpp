#pragma once

#include "parlox/app/window_host.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/studio/push_to_talk.hpp"

namespace parlox::app {

// What the page's commands reach. Every target must outlive the router's last dispatch.
struct CommandTargets {
    studio::StudioActions studio;
    studio::PushToTalk* push_to_talk = nullptr;
    WindowHost* windows = nullptr;
};

// Fills the router with the page's commands.
void register_commands(commands::CommandRouter& router, const CommandTargets& targets);

} // namespace parlox::app
