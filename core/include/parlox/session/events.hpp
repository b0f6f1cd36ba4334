#pragma once

#include "parlox/domain/pipeline.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlox {

// Everything a running session tells the user, handed to the observer by value.
struct SessionEvent {
    struct State {
        PipelineState state;
        bool operator==(const State&) const = default;
    };
    struct Caption {
        std::uint64_t id = 0;
        std::string role;
        std::string source_text;
        std::string translated_text;
        bool is_final = false;
        std::uint64_t timestamp_ms = 0;
        bool operator==(const Caption&) const = default;
    };
    struct Level {
        float rms = 0.0F;
        bool operator==(const Level&) const = default;
    };
    struct Latency {
        std::uint64_t capture_ms = 0;
        std::uint64_t stt_ms = 0;
        std::uint64_t mt_ms = 0;
        std::uint64_t tts_ms = 0;
        std::uint64_t total_ms = 0;
        bool operator==(const Latency&) const = default;
    };
    // How long the listener waited for one sentence: from its final text to the first
    // sample of its speech written to the output, as the wait in the queue, the translation
    // and the speech up to that sample. The recogniser's share comes before it: from the
    // sentence's last audio sent to its final text, unknown when the service does not say
    // where the sentence's audio ended.
    struct Delay {
        std::optional<std::uint64_t> recognition_ms;
        std::uint64_t queued_ms = 0;
        std::uint64_t translation_ms = 0;
        std::uint64_t synthesis_ms = 0;
        std::uint64_t delay_ms = 0; // queued + translation + synthesis
        bool operator==(const Delay&) const = default;
    };
    struct Notice {
        std::string code;
        std::string severity;
        std::string message;
        bool operator==(const Notice&) const = default;
    };

    std::variant<State, Caption, Level, Latency, Delay, Notice> value;

    bool operator==(const SessionEvent&) const = default;
};

// One object: "type" first, then the variant's fields in their fixed order.
// A non-finite level serialises as null; a delay's members are those of its own form below.
nlohmann::ordered_json to_json(const SessionEvent& event);
// "recognitionMs" (left out while unknown), "queuedMs", "translationMs", "synthesisMs",
// "delayMs": the event's and a caption line's "latency" alike.
template <typename Json> void to_json(Json& out, const SessionEvent::Delay& delay);
std::string serialize(const SessionEvent& event);

// The notices a session raises about one sentence.
SessionEvent::Notice empty_translation_notice();
SessionEvent::Notice tts_timeout_notice();
SessionEvent::Notice tts_error_notice(std::string_view error);

// Receives a session's events. Shared between threads: on_event may be called from any
// thread and must return quickly.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void on_event(SessionEvent event) = 0;
};

// Keeps every event in arrival order; the developer checks read them afterwards.
class CollectingObserver final : public SessionObserver {
public:
    void on_event(SessionEvent event) override;
    std::vector<SessionEvent> events() const;

private:
    mutable std::mutex m_mutex;
    std::vector<SessionEvent> m_events;
};

// The caller's way to stop a session, from any thread. Copies share one signal, which is
// never cleared; the running session waits for it rather than polling.
class SessionHandle {
public:
    void stop() { m_stop.set(); }
    bool is_cancelled() const { return m_stop.is_set(); }
    // Ends once stop() has been called.
    Task<void> stopped() const { return m_stop.wait(); }

private:
    OneShot<> m_stop;
};

} // namespace parlox
