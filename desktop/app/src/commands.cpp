#include "parlox/app/commands.hpp"

#include "parlox/app/captions_overlay.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace parlox::app {

namespace {

using commands::Answer;
using nlohmann::json;
using studio::PressSource;

// How often a refresh of an unchanged state looks again when the conversation has not told
// of an update: the rest of the state changes by commands, whose own answers show it, or
// seldom (a device list, the key's registration).
constexpr auto unchanged_recheck = std::chrono::seconds(1);

// For a command whose service this program was started without.
constexpr std::string_view not_available = "此功能在当前环境中不可用。";

// Page presses go through push-to-talk, which owns the hold; every other action goes
// straight to the studio. Snapshots come back with the key's state added.
Task<Answer> answer_action(const studio::StudioActions& studio, studio::PushToTalk* push_to_talk,
                           json command) {
    auto action = text_member(command, "action");

    // The page's revision names the studio's state and push-to-talk's together, as the sum
    // of their revisions: both only grow, so the sum stays the same only while neither
    // moves. Push-to-talk's is read before its part is written into the answer, so an answer
    // can only look older than it is, never newer.
    const auto own_revision = push_to_talk->revision();
    if (auto revision = command.find("revision"); revision != command.end()) {
        if (revision->is_number_unsigned() && revision->get<std::uint64_t>() >= own_revision)
            *revision = revision->get<std::uint64_t>() - own_revision;
        else
            command.erase(revision);
    }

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
        answer = co_await studio(std::move(command));
    }
    if (answer && answer->is_object() && answer->contains("revision")) {
        auto& revision = (*answer)["revision"];
        if (revision.is_number_unsigned())
            revision = revision.get<std::uint64_t>() + own_revision;
    }
    if (answer)
        push_to_talk->update_shortcut(*answer);
    co_return answer;
}

bool is_unchanged(const Answer& answer) {
    return answer && answer->is_object() && answer->value("unchanged", false) == true;
}

Task<Answer> studio_command(studio::StudioActions studio, studio::PushToTalk* push_to_talk,
                            std::shared_ptr<studio::SharedConversation> conversation, Duration hold,
                            json args) {
    const auto* found = find_member(args, "command");
    if (!found || !found->is_object())
        co_return fail(std::string(commands::invalid_arguments));
    auto command = std::move(args["command"]);
    if (text_member(command, "action") != "snapshot" || !command.contains("revision"))
        co_return co_await answer_action(studio, push_to_talk, std::move(command));

    // A refresh that names the state on screen is answered once that state has moved, or
    // after `hold`: the page sends no refresh while one is out, so at rest it makes
    // a round trip every few seconds instead of five a second (each costs the web view far
    // more than the studio's look), and a change of the conversation shows at once.
    const auto deadline = std::chrono::steady_clock::now() + hold;
    for (;;) {
        const auto seen = conversation ? conversation->updates() : 0;
        auto answer = co_await answer_action(studio, push_to_talk, command);
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!is_unchanged(answer) || left <= Duration::zero())
            co_return answer;
        const auto wait = std::min<Duration>(left, unchanged_recheck);
        if (conversation)
            (void)co_await with_timeout(wait, conversation->next_update(seen));
        else
            co_await sleep_for(wait);
    }
}

Task<Answer> open_captions(WindowHost* windows) {
    auto opened = co_await windows->open_captions();
    if (!opened)
        co_return fail(opened.error());
    // Success with nothing to report is JSON null, which the line bridge writes as "ok": null.
    co_return json(nullptr);
}

// A studio action whose answer only matters when it fails.
Task<Status> studio_action(const studio::StudioActions& studio, json command) {
    if (!studio)
        co_return Status{};
    auto answer = co_await studio(std::move(command));
    if (!answer)
        co_return fail(std::move(answer.error()));
    co_return Status{};
}

// The new cable is what the user wants to speak into: the studio lists it and takes it as
// the output before the page hears back.
Task<Answer> create_virtual_cable(AudioSystem* audio, studio::StudioActions studio) {
    if (!audio)
        co_return fail(std::string(not_available));
    auto cable = audio->create_virtual_cable();
    if (!cable)
        co_return fail(cable.error());
    json refresh = {{"action", "refresh"}};
    json choose = {{"action", "output"}, {"id", cable->id}};
    for (auto* command : {&refresh, &choose}) {
        if (auto done = co_await studio_action(studio, std::move(*command)); !done)
            co_return fail(done.error());
    }
    co_return json(*cable);
}

// A run speaking into the cable is stopped first (by letting go of the output), so its
// speech never moves on to another device.
Task<Answer> remove_virtual_cable(AudioSystem* audio, studio::StudioActions studio, json args) {
    const auto* id = string_member(args, "id");
    if (!id)
        co_return fail(std::string(commands::invalid_arguments));
    if (!audio)
        co_return fail(std::string(not_available));
    if (studio) {
        json snapshot = {{"action", "snapshot"}};
        auto state = co_await studio(std::move(snapshot));
        if (state && state->value("outputId", "") == *id) {
            json release = {{"action", "output"}, {"id", ""}};
            if (auto released = co_await studio_action(studio, std::move(release)); !released)
                co_return fail(released.error());
        }
    }
    if (auto removed = audio->remove_virtual_cable(*id); !removed)
        co_return fail(removed.error());
    json refresh = {{"action", "refresh"}};
    if (auto done = co_await studio_action(studio, std::move(refresh)); !done)
        co_return fail(done.error());
    co_return json(nullptr);
}

// The history as the conversation has it now, written where the user says.
Task<Answer> export_captions(studio::SharedConversation* conversation,
                             caption_export::SaveDialog* dialog, json args) {
    const auto* name = string_member(args, "format");
    auto format = name ? caption_export::caption_format(*name) : std::nullopt;
    if (!format)
        co_return fail(std::string(commands::invalid_arguments));
    if (!dialog || !conversation)
        co_return fail(std::string(not_available));
    co_return co_await caption_export::export_captions(
        *dialog, std::move(conversation->captions().lines), *format);
}

Task<Answer> overlay_url(overlay::OverlayServer* overlay) {
    if (!overlay)
        co_return fail(std::string(overlay_unavailable));
    co_return json(overlay->url());
}

Task<Answer> overlay_new_address(overlay::OverlayServer* overlay, std::filesystem::path data_dir) {
    if (!overlay)
        co_return fail(std::string(overlay_unavailable));
    auto url = renew_overlay_address(*overlay, data_dir);
    if (!url)
        co_return fail(std::move(url.error()));
    co_return json(std::move(*url));
}

Task<Answer> voice_clone(voice::VoiceWorkflow* voices, json args) {
    const auto* version = string_member(args, "consentVersion");
    if (!version)
        co_return fail(std::string(commands::invalid_arguments));
    co_return co_await voices->voice_clone(*version);
}

Task<Answer> voice_save_key(voice::VoiceWorkflow* voices, json args) {
    const auto* key = string_member(args, "key");
    const auto* purpose_name = string_member(args, "purpose");
    auto purpose = purpose_name ? voice::purpose_from_string(*purpose_name) : std::nullopt;
    if (!key || !purpose)
        co_return fail(std::string(commands::invalid_arguments));
    co_return voices->voice_save_key(*key, *purpose);
}

Task<Answer> account_command(account::AccountClient* account, json args) {
    const auto* command = find_member(args, "command");
    const auto* name = command ? string_member(*command, "action") : nullptr;
    auto action = name ? account::parse_account_action(*name) : std::nullopt;
    if (!action)
        co_return fail(std::string(commands::invalid_arguments));
    auto reply = co_await account->execute(*action);
    if (!reply)
        co_return fail(reply.error());
    json record;
    to_json(record, *reply);
    co_return record;
}

// For the commands that answer at once.
Task<Answer> ready(Answer answer) {
    // A Handler must return a task, so a value that is already known is wrapped in one.
    co_return answer;
}

} // namespace

void register_commands(commands::CommandRouter& router, const CommandTargets& targets) {
    router.add("studio_command", [targets](json args) {
        return studio_command(targets.studio, targets.push_to_talk, targets.conversation,
                              targets.refresh_hold, std::move(args));
    });
    router.add("open_captions", [targets](json) { return open_captions(targets.windows); });
    router.add("create_virtual_cable",
               [targets](json) { return create_virtual_cable(targets.audio, targets.studio); });
    router.add("remove_virtual_cable", [targets](json args) {
        return remove_virtual_cable(targets.audio, targets.studio, std::move(args));
    });
    router.add("export_captions", [targets](json args) {
        return export_captions(targets.conversation.get(), targets.save_dialog, std::move(args));
    });
    router.add("overlay_url", [targets](json) { return overlay_url(targets.overlay); });
    router.add("overlay_new_address",
               [targets](json) { return overlay_new_address(targets.overlay, targets.data_dir); });

    auto* voices = targets.voices;
    router.add("voice_catalog", [voices](json) { return ready(voices->voice_catalog()); });
    router.add("voice_refresh", [voices](json) { return voices->voice_refresh(); });
    router.add("voice_consent", [](json) { return ready(voice::VoiceWorkflow::voice_consent()); });
    router.add("voice_clone", [voices](json args) { return voice_clone(voices, std::move(args)); });
    router.add("voice_save_key",
               [voices](json args) { return voice_save_key(voices, std::move(args)); });
    router.add("voice_clone_progress",
               [voices](json) { return ready(voices->voice_clone_progress()); });

    auto* account = targets.account;
    router.add("account_command",
               [account](json args) { return account_command(account, std::move(args)); });
    router.add("account_configured",
               [account](json) { return ready(json(account->configured())); });
}

} // namespace parlox::app
