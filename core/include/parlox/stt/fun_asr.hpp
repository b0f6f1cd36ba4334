#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/stt/stt_session.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parlox::stt {

// Where and how a FunASR session connects. The default endpoint is DashScope's own service.
struct FunAsrOptions {
    static constexpr std::string_view vendor_base_url = "wss://dashscope.aliyuncs.com";
    static constexpr std::string_view path = "/api-ws/v1/inference";

    // A ws:// or wss:// base address; the path is appended.
    Endpoint endpoint;
    // Opening the connection, as long as the other recognition and synthesis clients wait.
    Duration connect_timeout = std::chrono::seconds(15);
    // How long connect() waits for "task-started" and finish() for "task-finished".
    Duration start_timeout = std::chrono::seconds(10);
    Duration finish_timeout = std::chrono::seconds(10);

    std::string url() const { return endpoint.url(vendor_base_url, path); }
};

// One event of the DashScope duplex task protocol.
struct FunAsrEvent {
    struct TaskStarted {
        bool operator==(const TaskStarted&) const = default;
    };
    struct ResultGenerated {
        std::string text; // the whole sentence hypothesis so far
        bool sentence_end = false;
        // "end_time": where the sentence's audio ends, in milliseconds of the task's audio.
        std::optional<std::uint64_t> end_ms;
        bool operator==(const ResultGenerated&) const = default;
    };
    struct TaskFinished {
        bool operator==(const TaskFinished&) const = default;
    };
    // "task-failed" or "error".
    struct TaskFailed {
        std::string code;
        std::string message;
        bool operator==(const TaskFailed&) const = default;
    };

    std::variant<TaskStarted, ResultGenerated, TaskFinished, TaskFailed> value;

    bool operator==(const FunAsrEvent&) const = default;
};

namespace fun_asr {

// The "run-task" command, compact, keys in the service's documented order.
std::string build_run_task(std::string_view task_id,
                           const std::optional<std::string>& source_language,
                           const Glossary& glossary);
std::string build_finish_task(std::string_view task_id);
// The first five glossary pairs as user/assistant message pairs that prime recognition.
nlohmann::ordered_json build_context(const Glossary& glossary);
// One service message; nothing for malformed text or events this client does not use.
std::optional<FunAsrEvent> parse_event(std::string_view text);

} // namespace fun_asr

// Recognition over DashScope's FunASR real-time service (transcription only).
//
// The connection's reader holds what the service sends until the session reads it, and the
// session reads only inside its own operations: next_event() takes what has arrived
// without waiting, while connect() and finish() wait for their answers and keep the
// results that come meanwhile for next_event(), in arrival order. An event read is filed
// before anything can interrupt, so a caller that gives up on next_event() finds it on its
// next call. Destroying the session drops the connection.
class FunAsrSession final : public SttSession {
public:
    static constexpr std::size_t max_audio_message_bytes = 3200; // 100 ms at 16 kHz

    FunAsrSession(std::string api_key, SttConfig config, Glossary glossary,
                  FunAsrOptions options = {});

    FunAsrSession(const FunAsrSession&) = delete;
    FunAsrSession& operator=(const FunAsrSession&) = delete;

    std::string_view id() const override { return "fun-asr"; }
    Task<Status> connect() override;
    Task<Status> send_audio(std::span<const std::int16_t> samples) override;
    Task<std::optional<SttEvent>> next_event() override;
    Task<Status> finish() override;

    // 32 lower-case hex digits, shared by "run-task" and "finish-task".
    const std::string& task_id() const { return m_task_id; }

private:
    enum class Waiting { Start, Finish };

    Task<Status> send_command(std::string text);
    // Waits for connect's "task-started" or finish's "task-finished".
    Task<Status> wait_for(Waiting what);

    std::string m_api_key;
    SttConfig m_config;
    Glossary m_glossary;
    FunAsrOptions m_options;
    std::string m_task_id;
    std::string m_task_id_error;

    std::optional<WebSocketConnection> m_connection;
    // Events read but not handed out yet.
    std::deque<FunAsrEvent> m_pending;
    // The sentence's hypothesis last handed out.
    std::string m_last_partial;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace parlox::stt
