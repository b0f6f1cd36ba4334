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

void to_json(nlohmann::json& out, const CaptionLine& line) {
    out = {{"id", line.id},
           {"created", line.created},
           {"source", line.source},
           {"target", line.target},
           {"sourceLanguage", line.source_language},
           {"targetLanguage", line.target_language},
           {"speaker", line.speaker == Speaker::Me ? "me" : "peer"},
           {"state", line.state},
           {"reason", line.reason}};
    if (line.latency) {
        const auto& latency = *line.latency;
        out["latency"] = {{"captureMs", latency.capture_ms},
                          {"sttMs", latency.stt_ms},
                          {"mtMs", latency.mt_ms},
                          {"ttsMs", latency.tts_ms},
                          {"totalMs", latency.total_ms}};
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
