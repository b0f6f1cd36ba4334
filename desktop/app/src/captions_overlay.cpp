/*
 * Feeds the overlay page with the user's own captions and keeps the overlay's address in a file,
 * so that later starts can ask for the same one. `start_overlay` opens the server through
 * `open_overlay` and gives it a feed; a caller that has no conversation yet opens it first and
 * attaches `conversation_feed` later. `renew_overlay_address` replaces the token of a running
 * server and of the file.
 */
#include "parlox/app/captions_overlay.hpp"

#include <algorithm>
#include <mutex>

namespace parlox::app {

namespace {

// More than the page shows at most, so no page waits for a line it could show.
constexpr std::size_t kept_lines = 10;

// `seen` carries the version from one call to the next, so each call asks for what follows the
// captions last delivered. It has no lock: a feed's call has to end before its next one begins.
Task<std::vector<overlay::OverlayLine>>
next_lines(std::shared_ptr<studio::SharedConversation> conversation,
           std::shared_ptr<std::uint64_t> seen) {
    auto captions = co_await conversation->next_captions(*seen);
    *seen = captions.version;
    co_return overlay_lines(captions);
}

} // namespace

std::vector<overlay::OverlayLine> overlay_lines(const studio::Captions& captions) {
    std::vector<overlay::OverlayLine> lines;
    for (auto line = captions.lines.rbegin();
         line != captions.lines.rend() && lines.size() < kept_lines; ++line) {
        // Lines of other speakers and lines without text are passed over before they count, so
        // they take no place from older ones.
        if (line->speaker == studio::Speaker::Me &&
            (!line->source.empty() || !line->target.empty()))
            lines.push_back({line->id, line->source, line->target});
    }
    std::ranges::reverse(lines);
    if (!captions.draft.empty()) {
        lines.push_back({"draft", captions.draft, ""});
        if (lines.size() > kept_lines)
            lines.erase(lines.begin());
    }
    return lines;
}

// Each feed has its own version, starting at 0, so two feeds of one conversation do not take
// updates from each other.
overlay::CaptionFeed conversation_feed(std::shared_ptr<studio::SharedConversation> conversation) {
    return [conversation = std::move(conversation), seen = std::make_shared<std::uint64_t>(0)] {
        return next_lines(conversation, seen);
    };
}

// A kept address that cannot be read or a server that cannot start is a failure; an address that
// cannot be saved is only reported, since the server already works.
Result<std::unique_ptr<overlay::OverlayServer>>
open_overlay(Executor executor, const std::filesystem::path& data_dir, std::ostream& errors) {
    const auto file = data_dir / overlay::address_file_name;
    auto kept = overlay::kept_address(file);
    if (!kept)
        return fail(std::move(kept.error()));
    auto server = overlay::OverlayServer::start(std::move(executor), *kept);
    if (!server)
        return server;
    // Written every start: the first one, a port that was taken, a file that was damaged.
    if (auto saved = overlay::keep_address(file, (*server)->address()); !saved)
        errors << "parlox: " << saved.error() << '\n';
    return server;
}

Result<std::unique_ptr<overlay::OverlayServer>>
start_overlay(Executor executor, const std::filesystem::path& data_dir,
              std::shared_ptr<studio::SharedConversation> conversation, std::ostream& errors) {
    auto server = open_overlay(std::move(executor), data_dir, errors);
    if (server)
        (*server)->follow(conversation_feed(std::move(conversation)));
    return server;
}

Result<std::string> renew_overlay_address(overlay::OverlayServer& server,
                                          const std::filesystem::path& data_dir) {
    // One renewal at a time, so the file and the server end with the same token.
    static std::mutex renewing;
    std::lock_guard lock(renewing);
    auto token = overlay::make_token();
    if (!token)
        return fail(std::move(token.error()));
    auto address = server.address();
    address.token = *token;
    // The file is written before the server changes: if saving fails, the server goes on with its
    // old token and the page's present address still works.
    if (auto saved = overlay::keep_address(data_dir / overlay::address_file_name, address); !saved)
        return fail(std::move(saved.error()));
    server.change_token(std::move(*token));
    return server.url();
}

} // namespace parlox::app
