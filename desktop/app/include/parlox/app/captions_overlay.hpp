#pragma once

#include "parlox/overlay/overlay_server.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/util/result.hpp"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace parlox::app {

// What the overlay shows of the captions: the speaker's own newest lines with text, oldest
// first, and the sentence still being recognised as a last line. The other side's lines
// stay in the console.
std::vector<overlay::OverlayLine> overlay_lines(const studio::Captions& captions);

// The overlay's lines, each call waiting for the conversation's next change of captions.
overlay::CaptionFeed conversation_feed(std::shared_ptr<studio::SharedConversation> conversation);

// Starts the overlay at the address kept in the data folder (a new token the first time,
// the same port while it is free) and keeps the address it got there. When the address
// cannot be kept the overlay serves anyway, and `errors` hears why.
Result<std::unique_ptr<overlay::OverlayServer>>
open_overlay(Executor executor, const std::filesystem::path& data_dir, std::ostream& errors);

// open_overlay(), and the overlay follows the conversation.
Result<std::unique_ptr<overlay::OverlayServer>>
start_overlay(Executor executor, const std::filesystem::path& data_dir,
              std::shared_ptr<studio::SharedConversation> conversation, std::ostream& errors);

// A new address for a streamer whose address got out: a new token, kept first and only
// then in force, so a failure leaves the old address working and a restart never brings
// it back. Answers the new address. Any thread.
Result<std::string> renew_overlay_address(overlay::OverlayServer& server,
                                          const std::filesystem::path& data_dir);

} // namespace parlox::app
