/*
 * Simulates the MiniMax streaming speech service: a WebSocket endpoint that speaks text as hex
 * audio frames, beside an HTTP handler passed on to MiniMaxAccount. serve() takes a connection
 * through handshake, greeting, task_start, any number of task_continue messages and task_finish,
 * and answer() plays one scripted reply per accepted text. Client mistakes are mostly logged as
 * problems while the session goes on. Tasks, problems and the reply counter are shared between
 * connections and guarded by the state's mutex, while the script is read without it.
 */
#include "parlox/mockcloud/minimax.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/net/crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox::mockcloud {

namespace {

using json = nlohmann::json;
using State = MiniMaxSimulator::State;

// One rate for the whole simulator: required in task_start, used to render and cut the audio, and
// reported in the frames.
constexpr std::uint32_t rate = 24000;

// Takes the state's mutex itself, so it must not be called while that mutex is held; std::mutex
// cannot be locked twice by one thread.
void problem(State& state, std::string text) {
    std::lock_guard lock(state.mutex);
    state.problems.push_back(std::move(text));
}

json ok_base() {
    return {{"status_code", 0}, {"status_msg", "success"}};
}

std::string event_frame(std::string_view name) {
    return json{{"event", name},
                {"session_id", "mock-session"},
                {"trace_id", "mock-trace"},
                {"base_resp", ok_base()}}
        .dump();
}

// Carries no "event" key, unlike the frames from event_frame and task_failed_frame, so a client
// has to notice the status code.
std::string base_error(std::int64_t code, std::string_view message) {
    return json{{"session_id", "mock-session"},
                {"trace_id", "mock-trace"},
                {"base_resp", {{"status_code", code}, {"status_msg", message}}}}
        .dump();
}

// The samples travel as hex text, four digits for each 16-bit sample. Status is 2 on the final
// frame and 1 before it, in step with is_final.
std::string audio_frame(std::span<const std::int16_t> samples, bool is_final) {
    auto hex = to_hex(pcm_to_bytes(samples));
    return json{{"event", "task_continued"},
                {"data", {{"audio", hex}, {"status", is_final ? 2 : 1}}},
                {"extra_info", {{"audio_sample_rate", rate}, {"audio_channel", 1}}},
                {"is_final", is_final},
                {"session_id", "mock-session"},
                {"trace_id", "mock-trace"},
                {"base_resp", ok_base()}}
        .dump();
}

std::string task_failed_frame() {
    return json{{"event", "task_failed"},
                {"base_resp", {{"status_code", 2013}, {"status_msg", "invalid params"}}}}
        .dump();
}

// Only a wrong path or key refuses the connection; a wrong content type or query is just logged.
// The checks do not stop at the first fault, so one attempt reports them all.
bool handshake_ok(State& state, const Request& handshake) {
    bool ok = true;
    if (handshake.path() != "/ws/v1/t2a_v2") {
        problem(state, "unexpected path " + handshake.path());
        ok = false;
    }
    if (handshake.headers.get("Authorization") != "Bearer " + state.script.api_key) {
        problem(state, "missing or wrong Authorization header");
        ok = false;
    }
    if (handshake.headers.get("Content-Type") != "application/json")
        problem(state, "missing Content-Type: application/json");
    // Without a group id in the script the query must be empty; with one it must be that single
    // pair.
    QueryPairs expected;
    if (!state.script.group_id.empty())
        expected.emplace_back("GroupId", state.script.group_id);
    if (handshake.query() != expected)
        problem(state, "unexpected query in " + handshake.target);
    return ok;
}

// The task start must be compact with sorted keys (what json's dump gives) and carry
// exactly the documented settings.
void check_task_start(State& state, std::string_view raw, const json& message) {
    if (message.dump() != raw)
        problem(state, "task_start is not compact JSON with sorted keys");
    const json audio{{"bitrate", 128000}, {"channel", 1}, {"format", "pcm"}, {"sample_rate", rate}};
    // A missing setting reads as null and so fails the comparison like a wrong one.
    if (message.value("audio_setting", json()) != audio)
        problem(state, "unexpected audio_setting");
    if (message.value("model", "") != "speech-2.6-hd")
        problem(state, "unexpected model");
    if (message.value("text_normalization_mode", "") != "basic")
        problem(state, "unexpected text_normalization_mode");
    if (!message.contains("language_boost") || !message["language_boost"].is_string() ||
        message["language_boost"].get<std::string>().empty())
        problem(state, "missing language_boost");
    // The six are the event name and the five settings checked above and below.
    if (message.size() != 6)
        problem(state, "unexpected keys in task_start");
    auto voice = message.value("voice_setting", json::object());
    // Five keys with pitch, volume and normalization fixed, while speed may be any number and
    // voice_id any non-empty string. The contains() tests must stand before the lookups they
    // guard.
    bool voice_ok = voice.size() == 5 && voice.value("pitch", json()) == 0 &&
                    voice.contains("speed") && voice["speed"].is_number() &&
                    voice.value("text_normalization", json()) == true &&
                    voice.value("vol", json()) == 1.0 && voice.contains("voice_id") &&
                    voice["voice_id"].is_string() && !voice["voice_id"].get<std::string>().empty();
    if (!voice_ok)
        problem(state, "unexpected voice_setting");
}

std::vector<std::vector<std::int16_t>> chunks_of(std::vector<std::int16_t> samples,
                                                 std::chrono::milliseconds chunk_ms) {
    // Samples per chunk: 100 ms gives 100 * 24000 / 1000 = 2400. The minimum of 2 keeps the loop
    // below moving when chunk_ms is 0.
    auto size = std::max<std::size_t>(static_cast<std::size_t>(chunk_ms.count()) * rate / 1000, 2);
    std::vector<std::vector<std::int16_t>> chunks;
    for (std::size_t at = 0; at < samples.size(); at += size) {
        // The last chunk takes what is left: 5000 samples in chunks of 2400 give 2400, 2400 and
        // 200. No samples give no chunks.
        auto end = std::min(samples.size(), at + size);
        chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// Keeps the connection open without answering until the client goes away.
Task<void> wait_for_client(WsPeer& peer) {
    for (;;) {
        auto frame = co_await peer.receive();
        if (!frame)
            co_return;
    }
}

// Answers one task_continue. False when the connection is to end.
Task<bool> answer(std::shared_ptr<State> state, WsPeer& peer, std::string text) {
    const auto& script = state->script;
    // Stays at its default once the scripted answers have run out.
    MiniMaxAnswer reply;
    {
        // The counter belongs to the state, so connections draw from one list of answers in the
        // order their texts arrive. The block releases the lock before the first co_await, so it
        // is not held while the coroutine is suspended.
        std::lock_guard lock(state->mutex);
        if (state->answered < script.answers.size())
            reply = script.answers[state->answered];
        ++state->answered;
    }
    using Kind = MiniMaxAnswer::Kind;
    // Frames go out as written, with no voice, delay or final marker.
    if (reply.kind == Kind::Raw) {
        for (auto& frame : reply.frames)
            co_await peer.send_text(frame);
        co_return true;
    }
    if (reply.kind == Kind::Silence)
        co_return true;

    auto speech = script.voice ? script.voice(text) : MiniMaxSimulator::tone(text);
    // Waits before the result is looked at, so a voice error arrives after the same delay as a
    // first chunk.
    co_await sleep_for(script.first_chunk_delay);
    if (!speech) {
        // Fails this text only; the connection stays open for the next one.
        co_await peer.send_text(base_error(1000, speech.error()));
        co_return true;
    }
    auto chunks = chunks_of(std::move(*speech), script.chunk_ms);
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        if (index > 0)
            co_await sleep_for(script.chunk_interval);
        bool last = index + 1 == chunks.size();
        // Only a normal reply marks its last chunk as final. In the failing kinds even a single
        // chunk is sent as unfinished, so the failure comes in the middle of the audio.
        auto frame = audio_frame(chunks[index], last && reply.kind == Kind::Speak);
        bool sent = co_await peer.send_text(std::move(frame));
        if (!sent)
            co_return false;
        if (reply.kind == Kind::Speak)
            continue;
        // Reached only after the first chunk, because every case returns. If the voice gives no
        // samples the loop does not run, and the scripted failure is not played.
        switch (reply.kind) {
        case Kind::FailAfterFirstChunk:
            co_await peer.send_text(base_error(reply.code, reply.message));
            co_return true;
        case Kind::CloseAfterFirstChunk:
            co_await peer.close(1000, "bye");
            co_return false;
        case Kind::CloseAndDropAfterFirstChunk:
            co_await peer.close_and_drop(1000, "bye");
            co_return false;
        // Covers the remaining kind of reply by dropping the connection without a close.
        default:
            peer.drop();
            co_return false;
        }
    }
    co_return true;
}

Task<void> serve(std::shared_ptr<State> state, WsPeer& peer) {
    const auto& script = state->script;
    if (!handshake_ok(*state, peer.handshake())) {
        co_await peer.send_text(base_error(1004, "authorized failed"));
        co_return;
    }
    switch (script.greeting) {
    case MiniMaxScript::Greeting::Connected:
        co_await peer.send_text(event_frame("connected_success"));
        break;
    // The same greeting dressed as a server-sent event, so the frame as a whole is not plain JSON.
    case MiniMaxScript::Greeting::DataPrefixed:
        co_await peer.send_text("data: " + event_frame("connected_success") + "\n\n");
        break;
    case MiniMaxScript::Greeting::BaseRespError:
        co_await peer.send_text(base_error(script.greeting_code, script.greeting_message));
        co_return;
    case MiniMaxScript::Greeting::Silence:
        co_await wait_for_client(peer);
        co_return;
    }

    // Kept as an index, not a reference, because another connection may add a task and make the
    // vector move its elements. A refused handshake or a greeting that returns leaves no entry.
    std::size_t task = 0;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.emplace_back();
        task = state->tasks.size() - 1;
    }
    bool started = false;
    for (;;) {
        auto frame = co_await peer.receive();
        if (!frame)
            co_return;
        if (frame->kind != WsFrame::Kind::Text) {
            problem(*state, "binary frame from the client");
            continue;
        }
        // Text that is not a JSON object gets an empty event name and is logged as an unexpected
        // message.
        auto message = json::parse(frame->data, nullptr, false);
        std::string event = message.is_object() ? message.value("event", "") : "";
        if (event == "task_start") {
            check_task_start(*state, frame->data, message);
            if (started)
                problem(*state, "a second task_start on one connection");
            {
                // A second task_start replaces the first in the record.
                std::lock_guard lock(state->mutex);
                state->tasks[task].task_start = frame->data;
            }
            // Silence and TaskFailed both leave started false, so a task_continue after them is
            // answered with an error.
            if (script.task_start == MiniMaxScript::TaskStart::Silence)
                continue;
            if (script.task_start == MiniMaxScript::TaskStart::TaskFailed) {
                co_await peer.send_text(task_failed_frame());
                continue;
            }
            started = true;
            co_await peer.send_text(event_frame("task_started"));
        } else if (event == "task_continue") {
            // The two keys are the event and its text. A malformed message is logged but gets no
            // answer.
            if (message.size() != 2 || !message.contains("text") || !message["text"].is_string()) {
                problem(*state, "malformed task_continue: " + frame->data);
                continue;
            }
            // Such a text is not recorded and uses up none of the scripted answers.
            if (!started) {
                problem(*state, "task_continue before task_started");
                co_await peer.send_text(base_error(2013, "task not started"));
                continue;
            }
            auto text = message["text"].get<std::string>();
            {
                // Recorded before the reply is played, so the text is in the log even if the reply
                // ends the connection.
                std::lock_guard lock(state->mutex);
                state->tasks[task].texts.push_back(text);
            }
            // The next message is not read until this reply has been played out, so replies on one
            // connection do not overlap.
            bool open = co_await answer(state, peer, std::move(text));
            if (!open)
                co_return;
        } else if (event == "task_finish") {
            // Extra keys are logged, but the task still finishes and gets its answer.
            if (message.size() != 1)
                problem(*state, "malformed task_finish: " + frame->data);
            {
                std::lock_guard lock(state->mutex);
                state->tasks[task].finished = true;
            }
            co_await peer.send_text(event_frame("task_finished"));
            co_return;
        } else {
            problem(*state, "unexpected message: " + frame->data);
        }
    }
}

// The script is in place before the server thread can read it.
std::shared_ptr<State> make_state(MiniMaxScript script) {
    auto state = std::make_shared<State>();
    state->script = std::move(script);
    return state;
}

} // namespace

// The account takes its key and voices from the state's script, so the state has to be built
// before it. The two handlers capture shared pointers to the account and the state rather than the
// simulator's address.
MiniMaxSimulator::MiniMaxSimulator(MiniMaxScript script, const TestCertificates* tls)
    : m_state(make_state(std::move(script))),
      m_account(std::make_shared<MiniMaxAccount>(m_state->script.api_key,
                                                 m_state->script.account_voices)),
      m_server(
          ServerOptions{.http = [account = m_account](
                                    const Request& request) { return account->handle(request); },
                        .websocket = [state = m_state](WsPeer& peer) { return serve(state, peer); },
                        .tls = tls,
                        .thread_name = "mock-minimax"}) {}

std::string MiniMaxSimulator::host() const {
    return "127.0.0.1:" + std::to_string(m_server.port());
}

// Gives a copy taken under the lock, so tasks still in progress may be only partly filled in.
std::vector<MiniMaxTaskSeen> MiniMaxSimulator::tasks() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tasks;
}

std::vector<std::string> MiniMaxSimulator::problems() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->problems;
}

// The voice used when the script brings none, rendered at the same rate the audio frames report.
std::vector<std::int16_t> MiniMaxSimulator::tone(std::string_view text) {
    return FakeTts::render(text, rate);
}

} // namespace parlox::mockcloud
