// Prints the command surface as the program has it: the commands of its table and the
// actions of its studio, as {"commands": [...], "actions": [...]}. The page's test holds
// its API module and its scripted shell against this.

#include "parlox/app/commands.hpp"
#include "parlox/studio/controller.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

int main() {
    parlox::commands::CommandRouter router;
    // Registering reaches no target; nothing is dispatched.
    parlox::app::register_commands(router, {});
    nlohmann::json surface = {{"commands", router.names()},
                              {"actions", parlox::studio::StudioController::action_names()}};
    std::cout << surface.dump() << '\n';
}
