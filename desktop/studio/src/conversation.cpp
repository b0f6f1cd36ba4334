#include "parlox/studio/conversation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace parlox::studio {

std::uint64_t system_millis() {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

// Member by member: the page asks for every line five times a second, and a braced list
// builds a temporary array for each member first.
void to_json(nlohmann::json& out, const CaptionLine& line) {
    out = nlohmann::json::object();
    out["id"] = line.id;
    out["created"] = line.created;
    out["source"] = line.source;
    out["target"] = line.target;
    out["sourceLanguage"] = line.source_language;
    out["targetLanguage"] = line.target_language;
    out["speaker"] = line.speaker == Speaker::Me ? "me" : "peer";
    out["state"] = line.state;
    out["reason"] = line.reason;
    if (line.latency) {
        auto& latency = out["latency"];
        latency["delayMs"] = line.latency->delay_ms;
        if (line.latency->recognition_ms)
            latency["recognitionMs"] = *line.latency->recognition_ms;
        latency["queuedMs"] = line.latency->queued_ms;
        latency["translationMs"] = line.latency->translation_ms;
        latency["synthesisMs"] = line.latency->synthesis_ms;
    }
}

std::string Conversation::add_line(LineKind kind, CaptionLine line) {
    ++line_counter;
    line.id = (kind == LineKind::Voice ? "voice-" : "typed-") + std::to_string(line_counter);
    lines.push_back(std::move(line));
    if (lines.size() > max_lines)
        lines.pop_front();
    return lines.back().id;
}

CaptionLine* Conversation::find_line(std::string_view id) {
    auto found = std::ranges::find(lines, id, &CaptionLine::id);
    return found == lines.end() ? nullptr : &*found;
}

void Conversation::clear_microphone() {
    listening = false;
    requesting = false;
    level = 0.0F;
    draft.clear();
}

void Conversation::clear_peer() {
    peer_status.clear();
    peer_draft.clear();
}

} // namespace parlox::studio
