/*
 * Starts an overlay server, prints its address, then publishes captions for each line of standard
 * input until the input ends.
 */
#include "parlox/overlay/overlay_server.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
    parlox::Runtime runtime(2);
    auto server = parlox::overlay::OverlayServer::start(runtime.executor(), 0);
    if (!server) {
        std::cerr << server.error() << '\n';
        return 1;
    }
    std::cout << (*server)->url() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        // With exceptions off, a line that isn't JSON becomes a discarded value and is still
        // passed on.
        auto snapshot = nlohmann::json::parse(line, nullptr, false);
        (*server)->publish(parlox::overlay::overlay_captions(snapshot));
        // Tells the test that the captions are out.
        std::cout << "published" << std::endl;
    }
    return 0;
}
