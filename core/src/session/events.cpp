/*
 * Turns session events into JSON objects tagged with a type, builds the notices for translation
 * and speech problems, and can record events in memory. Serialising goes from the event's variant
 * through one writer overload per alternative to compact text. The delay's fields have a
 * conversion of their own, which the writer merges in behind the tag.
 */
#include "parlox/session/events.hpp"

#include "parlox/util/json.hpp"
#include "parlox/util/number.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace parlox {

namespace {

// Writes into the caller's object by reference. An alternative added to the variant needs an
// overload here, or the visit does not compile.
struct EventWriter {
    nlohmann::ordered_json& out;

    void operator()(const SessionEvent::State& event) const {
        out["type"] = "state";
        out["state"] = to_string(event.state);
    }
    void operator()(const SessionEvent::Caption& event) const {
        out["type"] = "caption";
        out["id"] = event.id;
        out["role"] = event.role;
        out["sourceText"] = event.source_text;
        out["translatedText"] = event.translated_text;
        out["isFinal"] = event.is_final;
        out["timestampMs"] = event.timestamp_ms;
    }
    void operator()(const SessionEvent::Level& event) const {
        out["type"] = "level";
        // JSON has no NaN or infinity, so such a level becomes null and the key stays present.
        if (std::isfinite(event.rms)) {
            out["rms"] = json_number(event.rms);
        } else {
            out["rms"] = nullptr;
        }
    }
    void operator()(const SessionEvent::Latency& event) const {
        out["type"] = "latency";
        out["captureMs"] = event.capture_ms;
        out["sttMs"] = event.stt_ms;
        out["mtMs"] = event.mt_ms;
        out["ttsMs"] = event.tts_ms;
        out["totalMs"] = event.total_ms;
    }
    void operator()(const SessionEvent::Delay& event) const {
        out["type"] = "delay";
        // Merging keeps the type written above, since the delay's own object has no such key.
        out.update(nlohmann::ordered_json(event));
    }
    void operator()(const SessionEvent::Notice& event) const {
        out["type"] = "notice";
        out["code"] = event.code;
        out["severity"] = event.severity;
        out["message"] = event.message;
    }
};

} // namespace

template <typename Json> void to_json(Json& out, const SessionEvent::Delay& delay) {
    out = Json::object();
    // An unknown recognition time leaves the key out; it is not written as null or 0.
    if (delay.recognition_ms)
        out["recognitionMs"] = *delay.recognition_ms;
    out["queuedMs"] = delay.queued_ms;
    out["translationMs"] = delay.translation_ms;
    out["synthesisMs"] = delay.synthesis_ms;
    out["delayMs"] = delay.delay_ms;
}
// The template's body is visible only here, so each JSON type that other sources use needs an
// instantiation.
template void to_json(nlohmann::ordered_json&, const SessionEvent::Delay&);
template void to_json(nlohmann::json&, const SessionEvent::Delay&);

nlohmann::ordered_json to_json(const SessionEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::visit(EventWriter{out}, event.value);
    return out;
}

std::string serialize(const SessionEvent& event) {
    // Texts come from remote services, so they may not be UTF-8.
    return compact_json(to_json(event));
}

SessionEvent::Notice empty_translation_notice() {
    return {"empty_translation", "warn", "未收到本句译文。"};
}

SessionEvent::Notice tts_timeout_notice() {
    return {"tts_timeout", "warn", "语音合成超时（未收到结束标记），已跳过本句播报"};
}

SessionEvent::Notice tts_error_notice(std::string_view error) {
    return {"tts_error", "error", fmt::format("语音合成失败：{}", error)};
}

void CollectingObserver::on_event(SessionEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

// Returns a copy made under the lock, so the caller can walk it while new events arrive.
std::vector<SessionEvent> CollectingObserver::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

} // namespace parlox
