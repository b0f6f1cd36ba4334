/*
 * Simulates a Fun-ASR streaming recognition service over WebSocket by replaying a script against
 * the audio a client sends. Steps are keyed to byte totals: as binary frames raise the count, the
 * steps whose threshold has been reached are sent. Text frames carry run-task, which picks the
 * steps and the opening answer, and finish-task, which settles the remaining steps and the closing
 * answer. A connection has its own Replay, while the script and the log live in a State shared by
 * the simulator, the server's handler and the replays.
 */
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/hypotheses.hpp"

#include "connection_log.hpp"

#include "parlox/util/json.hpp"

#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace parlox::mockcloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view inference_path = "/api-ws/v1/inference";
// 100 ms of audio at 32 bytes per ms. A longer message is logged as a problem but still counted.
constexpr std::size_t max_audio_message = 3200;
constexpr std::uint64_t bytes_per_ms = 32; // 16 kHz, mono, 16-bit

ordered_json header(std::string_view task_id, std::string_view event) {
    ordered_json value = ordered_json::object();
    value["task_id"] = task_id;
    value["event"] = event;
    return value;
}

// Adds the attributes to the head last, so they follow the error fields of a failed task;
// ordered_json writes keys in the order they were added.
std::string message(ordered_json head, ordered_json payload = ordered_json::object()) {
    head["attributes"] = ordered_json::object();
    ordered_json value = ordered_json::object();
    value["header"] = std::move(head);
    value["payload"] = std::move(payload);
    return compact_json(value);
}

std::string task_started(std::string_view task_id) {
    return message(header(task_id, "task-started"));
}

std::string task_finished(std::string_view task_id) {
    ordered_json payload = ordered_json::object();
    payload["output"] = ordered_json::object();
    payload["usage"] = nullptr;
    return message(header(task_id, "task-finished"), std::move(payload));
}

// A missing end_ms is written as an explicit null rather than left out, and begin_time is 0 for
// later sentences as well.
std::string result_generated(std::string_view task_id, const std::string& text, bool end,
                             std::optional<std::uint64_t> end_ms) {
    ordered_json sentence = ordered_json::object();
    sentence["begin_time"] = 0;
    if (end_ms)
        sentence["end_time"] = *end_ms;
    else
        sentence["end_time"] = nullptr;
    sentence["text"] = text;
    sentence["sentence_end"] = end;
    ordered_json payload = ordered_json::object();
    payload["output"]["sentence"] = std::move(sentence);
    payload["usage"] = nullptr;
    return message(header(task_id, "result-generated"), std::move(payload));
}

std::string task_failed(std::string_view task_id, const std::string& code,
                        const std::string& error) {
    auto head = header(task_id, "task-failed");
    // The code is JSON text, so a script can choose its type: "42" becomes a number, and a name
    // with its own quotes becomes a string. Text that does not parse, such as a bare name, is sent
    // as a string as it stands. An empty code leaves the key out.
    if (!code.empty()) {
        auto value = ordered_json::parse(code, nullptr, false);
        head["error_code"] = value.is_discarded() ? ordered_json(code) : value;
    }
    head["error_message"] = error;
    return message(std::move(head));
}

// The string at a JSON pointer, or nothing.
std::optional<std::string> string_at(const json& root, const char* pointer) {
    // contains() is asked first because at() throws for a path that does not exist.
    auto where = json::json_pointer(pointer);
    if (!root.contains(where) || !root.at(where).is_string())
        return std::nullopt;
    return root.at(where).get<std::string>();
}

bool is_task_id(std::string_view id) {
    return id.size() == 32 && std::ranges::all_of(id, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// What is wrong with a "run-task" command, or nothing.
std::string check_run_task(const json& command) {
    // string_at gives nothing for a missing or non-string value, and nothing never equals the
    // expected text, so both are reported like a wrong value.
    auto expect = [&](const char* pointer, std::string_view value) -> std::string {
        if (string_at(command, pointer) != value)
            return std::string(pointer) + " is not \"" + std::string(value) + "\"";
        return {};
    };
    // The first mismatch in this order is the one reported.
    for (auto [pointer, value] : std::initializer_list<std::pair<const char*, std::string_view>>{
             {"/header/streaming", "duplex"},
             {"/payload/task_group", "audio"},
             {"/payload/task", "asr"},
             {"/payload/function", "recognition"},
             {"/payload/model", "fun-asr-realtime"},
             {"/payload/parameters/format", "pcm"}}) {
        if (auto issue = expect(pointer, value); !issue.empty())
            return issue;
    }
    // A missing id becomes an empty string and fails the length test. on_run_task relies on this
    // when it dereferences the id without looking.
    if (!is_task_id(string_at(command, "/header/task_id").value_or("")))
        return "/header/task_id is not 32 lower-case hex digits";
    auto rate = json::json_pointer("/payload/parameters/sample_rate");
    // Compared as a JSON number, so the string "16000" is refused.
    if (!command.contains(rate) || command.at(rate) != 16000)
        return "/payload/parameters/sample_rate is not 16000";
    auto input = json::json_pointer("/payload/input");
    if (!command.contains(input) || !command.at(input).is_object())
        return "/payload/input is not an object";
    return {};
}

} // namespace

// The byte threshold here and in the other factories is a total since the connection began, not a
// distance from the step before.
FunAsrStep FunAsrStep::partial(std::uint64_t after_audio_bytes, std::string text) {
    return {.kind = Kind::Result, .after_audio_bytes = after_audio_bytes, .text = std::move(text)};
}

FunAsrStep FunAsrStep::sentence(std::uint64_t after_audio_bytes, std::string text,
                                std::optional<std::uint64_t> end_ms) {
    return {.kind = Kind::Result,
            .after_audio_bytes = after_audio_bytes,
            .text = std::move(text),
            .sentence_end = true,
            .end_ms = end_ms};
}

FunAsrStep FunAsrStep::failed(std::uint64_t after_audio_bytes, std::string error_code,
                              std::string error_message) {
    return {.kind = Kind::TaskFailed,
            .after_audio_bytes = after_audio_bytes,
            .error_code = std::move(error_code),
            .error_message = std::move(error_message)};
}

FunAsrStep FunAsrStep::finished(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::Finished, .after_audio_bytes = after_audio_bytes};
}

// The text goes out exactly as given, with no header or payload around it, so a script can send a
// frame that is not a valid event.
FunAsrStep FunAsrStep::raw(std::uint64_t after_audio_bytes, std::string text) {
    return {.kind = Kind::Raw, .after_audio_bytes = after_audio_bytes, .text = std::move(text)};
}

FunAsrStep FunAsrStep::close(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::Close, .after_audio_bytes = after_audio_bytes};
}

FunAsrStep FunAsrStep::drop(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::Drop, .after_audio_bytes = after_audio_bytes};
}

// Lays the sentences end to end on one time line. Two sentences of 1000 ms with a hypothesis every
// 250 ms give partials at up to 8000, 16000 and 24000 bytes, the first ending at 32000 bytes with
// end_ms 1000, and the second ending at 64000 bytes with end_ms 2000.
std::vector<FunAsrStep> FunAsrScript::steps_of(const std::vector<FunAsrSentence>& sentences,
                                               std::uint64_t hypothesis_every_ms) {
    std::vector<FunAsrStep> steps;
    std::uint64_t start_ms = 0;
    for (const auto& sentence : sentences) {
        // Zero stands for a quarter of the sentence's own length. A sentence under 4 ms then
        // divides to zero, for which hypotheses_of returns no partials.
        const auto every =
            hypothesis_every_ms != 0 ? hypothesis_every_ms : sentence.duration_ms / 4;
        for (auto& hypothesis : hypotheses_of(sentence.text, sentence.duration_ms, every))
            steps.push_back(FunAsrStep::partial((start_ms + hypothesis.at_ms) * bytes_per_ms,
                                                std::move(hypothesis.text)));
        // Advanced before the ending is added, because start_ms then equals the end of this
        // sentence as well as the start of the next.
        start_ms += sentence.duration_ms;
        steps.push_back(FunAsrStep::sentence(start_ms * bytes_per_ms, sentence.text, start_ms));
    }
    return steps;
}

FunAsrScript FunAsrScript::from_sentences(const std::vector<FunAsrSentence>& sentences) {
    FunAsrScript script;
    script.steps = steps_of(sentences);
    return script;
}

struct FunAsrSimulator::State {
    explicit State(FunAsrScript s) : script(std::move(s)) {}

    // What is wrong with the handshake, or nothing.
    std::string check_handshake(const Request& handshake) const {
        return check_bearer_handshake(handshake, inference_path, "bearer", script.api_key);
    }

    // Const, so connections read it without a lock; the log next to it does its own locking.
    const FunAsrScript script;
    ConnectionLog<FunAsrConnection> log;
};

namespace {

// Plays one connection through the script.
class Replay {
public:
    // m_index is opened through the member m_state, not the parameter, which has already been
    // moved from.
    Replay(std::shared_ptr<FunAsrSimulator::State> state, WsPeer& peer)
        : m_state(std::move(state)), m_peer(peer), m_index(m_state->log.open(peer.handshake())) {}

    // Marks the connection as ended after serve() returns, so the early exits inside serve() need
    // not do it themselves.
    Task<void> run() {
        co_await serve();
        m_state->log.update(m_index, [](FunAsrConnection& seen) { seen.ended = true; });
    }

private:
    // A bad handshake is logged at once, but the client is told only when its first text frame
    // arrives. Binary frames before that still go through on_audio.
    Task<void> serve() {
        auto refusal = m_state->check_handshake(m_peer.handshake());
        if (!refusal.empty())
            m_state->log.problem(refusal);
        while (auto frame = co_await m_peer.receive()) {
            if (frame->kind == WsFrame::Kind::Binary) {
                if (!co_await on_audio(frame->data.size()))
                    co_return;
                continue;
            }
            // A frame that is not JSON yields no action and so ends up with the unknown commands,
            // after the refusal has had its turn.
            auto command = json::parse(frame->data, nullptr, false);
            auto action =
                command.is_discarded() ? std::nullopt : string_at(command, "/header/action");
            if (!refusal.empty()) {
                co_await m_peer.send_text(task_failed(m_task_id, "\"InvalidApiKey\"", refusal));
                co_return;
            }
            if (action == "run-task") {
                if (!co_await on_run_task(command, frame->data))
                    co_return;
            } else if (action == "finish-task") {
                if (!co_await on_finish_task(command, frame->data))
                    co_return;
            } else {
                m_state->log.problem("an unknown command: " + frame->data);
                co_await m_peer.send_text(
                    task_failed(m_task_id, "\"InvalidParameter\"", "unknown command"));
                co_return;
            }
        }
    }

    // Each returns false once the connection is over.

    Task<bool> on_run_task(const json& command, const std::string& text) {
        // Recorded before the check, so a rejected command can still be seen in the log.
        m_state->log.update(m_index,
                            [&](FunAsrConnection& seen) { seen.commands.push_back(text); });
        if (auto issue = check_run_task(command); !issue.empty()) {
            m_state->log.problem("run-task: " + issue);
            co_await m_peer.send_text(task_failed(m_task_id, "\"InvalidParameter\"", issue));
            co_return false;
        }
        // Kept from here on, so the answers below and later events carry the client's id.
        m_task_id = *string_at(command, "/header/task_id");
        const auto& script = m_state->script;
        m_steps = &script.steps;
        // Only the first hint counts. A language without steps of its own keeps the script's
        // general steps.
        if (auto hint = string_at(command, "/payload/parameters/language_hints/0")) {
            if (auto found = script.steps_by_language.find(*hint);
                found != script.steps_by_language.end())
                m_steps = &found->second;
        }
        switch (script.start) {
        // task-started must go out before any result. take_steps then sends the steps that are
        // already due, such as those with a threshold of 0, without waiting for audio.
        case FunAsrScript::Start::Started:
            m_started = true;
            co_await m_peer.send_text(task_started(m_task_id));
            co_return co_await take_steps(m_audio_bytes);
        case FunAsrScript::Start::Failed:
            co_await m_peer.send_text(
                task_failed(m_task_id, script.failure_code, script.failure_message));
            co_return false;
        // The connection stays open with no answer, and m_started stays false, so audio that
        // follows is logged as a problem.
        case FunAsrScript::Start::Silent:
            break;
        case FunAsrScript::Start::Close:
            co_await m_peer.close(1000, {});
            co_return false;
        }
        co_return true;
    }

    Task<bool> on_finish_task(const json& command, const std::string& text) {
        m_state->log.update(m_index,
                            [&](FunAsrConnection& seen) { seen.commands.push_back(text); });
        // Both mismatches are only logged; the task is still finished as scripted.
        if (string_at(command, "/header/task_id") != m_task_id)
            m_state->log.problem("finish-task names another task");
        if (string_at(command, "/header/streaming") != "duplex")
            m_state->log.problem("finish-task: /header/streaming is not \"duplex\"");
        const auto& script = m_state->script;
        // With Unheard, the steps not yet due are given up and at most one shortened sentence is
        // sent. Otherwise the largest possible byte count makes the remaining steps due at once,
        // and a Close or Drop among them ends the connection before the closing answer.
        if (script.rest == FunAsrScript::Rest::Unheard) {
            co_await end_what_was_heard();
        } else if (!co_await take_steps(std::numeric_limits<std::uint64_t>::max())) {
            co_return false;
        }
        switch (script.finish) {
        case FunAsrScript::Finish::Finished:
            co_await m_peer.send_text(task_finished(m_task_id));
            break;
        case FunAsrScript::Finish::Failed:
            co_await m_peer.send_text(
                task_failed(m_task_id, script.failure_code, script.failure_message));
            break;
        case FunAsrScript::Finish::Silent:
            break;
        case FunAsrScript::Finish::Close:
            co_await m_peer.close(1000, {});
            co_return false;
        }
        // Like the service, leave the connection to the client.
        co_return true;
    }

    Task<bool> on_audio(std::size_t size) {
        // Early or oversized audio is logged, yet its bytes still count towards the thresholds.
        if (!m_started)
            m_state->log.problem("audio before the task started");
        if (size > max_audio_message)
            m_state->log.problem("an audio message of " + std::to_string(size) + " bytes");
        m_audio_bytes += size;
        m_state->log.update(m_index, [&](FunAsrConnection& seen) {
            seen.audio_messages.push_back(size);
            seen.audio_bytes += size;
        });
        co_return co_await take_steps(m_audio_bytes);
    }

    // Sends the due steps in list order and stops at the first that is not due, so a high
    // threshold holds back the steps behind it even if theirs are lower. With thresholds 8000,
    // 16000 and 32000, a count of 16000 sends the first two. Returns false after a Close or Drop
    // step.
    Task<bool> take_steps(std::uint64_t audio_bytes) {
        const auto& steps = *m_steps;
        while (m_next_step < steps.size() && steps[m_next_step].after_audio_bytes <= audio_bytes) {
            // The position moves on before the send is awaited, so a step is taken once. The
            // reference stays valid across the await because the script does not change.
            const auto& step = steps[m_next_step++];
            switch (step.kind) {
            case FunAsrStep::Kind::Result:
                // The next sentence is measured from here if finish-task cuts it short.
                if (step.sentence_end)
                    m_sentence_began = step.after_audio_bytes;
                co_await m_peer.send_text(
                    result_generated(m_task_id, step.text, step.sentence_end, step.end_ms));
                break;
            // Neither a failure nor a finish ends the loop: the connection stays open and later
            // steps can still follow.
            case FunAsrStep::Kind::TaskFailed:
                co_await m_peer.send_text(
                    task_failed(m_task_id, step.error_code, step.error_message));
                break;
            case FunAsrStep::Kind::Finished:
                co_await m_peer.send_text(task_finished(m_task_id));
                break;
            case FunAsrStep::Kind::Raw:
                co_await m_peer.send_text(step.text);
                break;
            case FunAsrStep::Kind::Close:
                co_await m_peer.close(1000, {});
                co_return false;
            case FunAsrStep::Kind::Drop:
                m_peer.drop();
                co_return false;
            }
        }
        co_return true;
    }

    // The sentence being spoken ends with as much of its text as its audio so far carries;
    // what was never heard is never said.
    Task<void> end_what_was_heard() {
        const auto& steps = *m_steps;
        // Looks for the next unsent sentence ending, skipping partials and other kinds of step.
        auto ending =
            std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(m_next_step), steps.end(),
                         [](const FunAsrStep& step) {
                             return step.kind == FunAsrStep::Kind::Result && step.sentence_end;
                         });
        // Marks the remaining steps as used, so audio arriving after this triggers nothing more.
        // It comes after the search, which needs the old position.
        m_next_step = steps.size();
        if (ending == steps.end() || m_audio_bytes <= m_sentence_began)
            co_return;
        // For steps in ascending order that were already taken up to the current count, the ending
        // lies beyond m_audio_bytes, so length is above zero and heard is below it.
        const auto length = ending->after_audio_bytes - m_sentence_began;
        const auto heard = m_audio_bytes - m_sentence_began;
        const auto chars = count_chars(ending->text);
        // Adding half the length rounds to the nearest character. With 10 characters, 12000 of
        // 32000 bytes heard gives (120000 + 16000) / 32000 = 4, where plain division would give 3.
        auto text = std::string(first_chars(ending->text, (chars * heard + length / 2) / length));
        // Too little audio can round to no characters at all, and then no sentence is sent.
        if (is_blank(text))
            co_return;
        // The end time is the audio received on the whole connection, not the length of this
        // sentence: 44000 bytes give 1375 ms.
        co_await m_peer.send_text(
            result_generated(m_task_id, text, true, m_audio_bytes / bytes_per_ms));
    }

    // Must stay the first member, since m_index and m_steps are initialised from it. Holding it
    // also keeps alive the script that m_steps points into.
    std::shared_ptr<FunAsrSimulator::State> m_state;
    WsPeer& m_peer;
    std::size_t m_index;
    // Empty until a run-task passes its checks; failures sent before that carry an empty id.
    std::string m_task_id;
    bool m_started = false;
    std::uint64_t m_audio_bytes = 0;
    // The script's steps for this task, and where its sentence being spoken began.
    const std::vector<FunAsrStep>* m_steps = &m_state->script.steps;
    std::size_t m_next_step = 0;
    std::uint64_t m_sentence_began = 0;
};

// Keeps the Replay in this coroutine's frame, so it outlives the suspensions of run(), which works
// on its members.
Task<void> replay(std::shared_ptr<FunAsrSimulator::State> state, WsPeer& peer) {
    Replay session(std::move(state), peer);
    co_await session.run();
}

} // namespace

FunAsrSimulator::FunAsrSimulator(FunAsrScript script, const TestCertificates* tls)
    : m_state(std::make_shared<State>(std::move(script))) {
    ServerOptions options;
    // The handler holds its own share of the state instead of the simulator's address, and each
    // replay gets a copy of that share.
    options.websocket = [state = m_state](WsPeer& peer) {
        return replay(state, peer);
    };
    options.tls = tls;
    m_server = std::make_unique<MockServer>(std::move(options));
}

FunAsrSimulator::FunAsrSimulator(const std::vector<FunAsrSentence>& sentences,
                                 const TestCertificates* tls)
    : FunAsrSimulator(FunAsrScript::from_sentences(sentences), tls) {}

FunAsrSimulator::~FunAsrSimulator() = default;

std::string FunAsrSimulator::base_url() const {
    return m_server->ws_url("");
}

// Returns a copy made under the log's lock, so a caller can look at it while connections are still
// running.
std::vector<FunAsrConnection> FunAsrSimulator::connections() const {
    return m_state->log.connections();
}

std::vector<std::string> FunAsrSimulator::problems() const {
    return m_state->log.problems();
}

} // namespace parlox::mockcloud
