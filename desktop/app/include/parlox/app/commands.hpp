#pragma once

#include "parlox/account/account_client.hpp"
#include "parlox/app/window_host.hpp"
#include "parlox/audio/audio_system.hpp"
#include "parlox/caption_export/caption_export.hpp"
#include "parlox/commands/router.hpp"
#include "parlox/overlay/overlay_server.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/studio/push_to_talk.hpp"
#include "parlox/voice/workflow.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace parlox::app {

// The page asks again at once when a refresh comes back, so at rest it makes a round trip
// about this often instead of five a second.
inline constexpr Duration default_refresh_hold = std::chrono::seconds(5);

// What the page's commands reach. Every target must outlive the router's last dispatch.
// The overlay may be missing (it could not listen); its commands then say so.
struct CommandTargets {
    studio::StudioActions studio;
    studio::PushToTalk* push_to_talk = nullptr;
    WindowHost* windows = nullptr;
    AudioSystem* audio = nullptr;
    caption_export::SaveDialog* save_dialog = nullptr;
    overlay::OverlayServer* overlay = nullptr;
    voice::VoiceWorkflow* voices = nullptr;
    account::AccountClient* account = nullptr;
    // Where the overlay keeps its address.
    std::filesystem::path data_dir;
    // The captions that caption files are made of; a refresh of an unchanged state waits
    // for its next update.
    std::shared_ptr<studio::SharedConversation> conversation;
    // How long such a refresh may wait before it is answered "unchanged".
    Duration refresh_hold = default_refresh_hold;
};

inline constexpr std::string_view overlay_unavailable = "字幕叠加服务未能启动。";

// Fills the router with the page's commands.
void register_commands(commands::CommandRouter& router, const CommandTargets& targets);

} // namespace parlox::app
