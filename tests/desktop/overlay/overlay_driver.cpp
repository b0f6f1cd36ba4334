// Serves the overlay for the browser test: prints the page's address, then for each line of
// standard input either publishes the captions of a snapshot-like object ({"lines": [{"id",
// "speaker", "source", "target"}], "draft"}) and prints "published", or, for "renew",
// replaces the token and prints the new address.

#include "parlox/app/captions_overlay.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace {

parlox::studio::Captions captions_of(const nlohmann::json& snapshot) {
    parlox::studio::Captions captions;
    captions.draft = parlox::text_member(snapshot, "draft");
    for (const auto& line : snapshot.value("lines", nlohmann::json::array())) {
        captions.lines.push_back({.id = parlox::text_member(line, "id"),
                                  .source = parlox::text_member(line, "source"),
                                  .target = parlox::text_member(line, "target"),
                                  .speaker = parlox::text_member(line, "speaker") == "peer"
                                                 ? parlox::studio::Speaker::Peer
                                                 : parlox::studio::Speaker::Me});
    }
    return captions;
}

} // namespace

int main() {
    parlox::Runtime runtime(2);
    auto token = parlox::overlay::make_token();
    auto server = token ? parlox::overlay::OverlayServer::start(runtime.executor(), {*token, 0})
                        : parlox::fail(token.error());
    if (!server) {
        std::cerr << server.error() << '\n';
        return 1;
    }
    std::cout << (*server)->url() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "renew") {
            (*server)->change_token(*parlox::overlay::make_token());
            std::cout << (*server)->url() << std::endl;
            continue;
        }
        auto snapshot = nlohmann::json::parse(line, nullptr, false);
        (*server)->publish(parlox::app::overlay_lines(captions_of(snapshot)));
        // Tells the test that the captions are out.
        std::cout << "published" << std::endl;
    }
    return 0;
}
