/*
 * Plays a scripted speech-to-text WebSocket service. A script is a list of steps, each due once a
 * connection has sent a given number of audio bytes; it is given directly or derived from
 * sentences with durations. SonioxSimulator keeps script and log in a shared State, and each
 * connection gets its own Replay. Replay checks the handshake, then the first message, then counts
 * incoming audio and sends the steps that have come due. What it sees and what it finds wrong goes
 * to the log, which connections() and problems() read.
 */
#include "parlox/mockcloud/soniox.hpp"
#include "parlox/mockcloud/hypotheses.hpp"

#include "connection_log.hpp"

#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace parlox::mockcloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view transcribe_path = "/transcribe-websocket";
// 16000 samples a second at 2 bytes make 32000 bytes a second, so 32 a millisecond. Must stay in
// step with the rate, channel count and format that check_first_message demands.
constexpr std::uint64_t bytes_per_ms = 32; // 16 kHz, mono, 16-bit

std::string tokens_response(const std::vector<SonioxScriptToken>& tokens, std::uint64_t audio_ms) {
    ordered_json list = ordered_json::array();
    for (const auto& token : tokens) {
        ordered_json value = ordered_json::object();
        value["text"] = token.text;
        value["confidence"] = 0.97;
        value["is_final"] = token.is_final;
        value["translation_status"] = token.translation ? "translation" : "original";
        if (token.end_ms)
            value["end_ms"] = *token.end_ms;
        list.push_back(std::move(value));
    }
    ordered_json response = ordered_json::object();
    response["tokens"] = std::move(list);
    response["final_audio_proc_ms"] = audio_ms;
    response["total_audio_proc_ms"] = audio_ms;
    return compact_json(response);
}

std::string finished_response(std::uint64_t audio_ms) {
    ordered_json response = ordered_json::object();
    response["tokens"] = ordered_json::array();
    response["final_audio_proc_ms"] = audio_ms;
    response["total_audio_proc_ms"] = audio_ms;
    response["finished"] = true;
    return compact_json(response);
}

std::string error_response(std::uint16_t code, const std::optional<std::string>& message) {
    ordered_json response = ordered_json::object();
    response["tokens"] = ordered_json::array();
    response["error_code"] = code;
    if (message)
        response["error_message"] = *message;
    return compact_json(response);
}

// What is wrong with the configuration message, or nothing.
std::string check_first_message(const std::string& text) {
    // Parsing without exceptions: bad JSON gives a discarded value, caught together with valid
    // JSON that is not an object, on which the value() calls below would throw.
    auto config = json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return "the first message is not a JSON object";
    auto model = config.find("model");
    if (model == config.end() || !model->is_string() || model->get<std::string>().empty())
        return "\"model\" is missing";
    // A missing key reads as null, which differs from each value expected here, so absent and
    // wrong settings get the same answer.
    if (config.value("audio_format", json()) != "pcm_s16le")
        return "\"audio_format\" is not \"pcm_s16le\"";
    if (config.value("sample_rate", json()) != 16000)
        return "\"sample_rate\" is not 16000";
    if (config.value("num_channels", json()) != 1)
        return "\"num_channels\" is not 1";
    if (config.value("enable_endpoint_detection", json()) != true)
        return "\"enable_endpoint_detection\" is not true";
    // The key belongs in the handshake, where check_handshake looks for it as a Bearer token.
    if (config.contains("api_key"))
        return "the key travels in the configuration message";
    // Translation is optional, but if present it must be an object with type one_way and a string
    // target. The is_object test comes first because value() throws on other types.
    if (auto translation = config.find("translation"); translation != config.end()) {
        if (!translation->is_object() || translation->value("type", json()) != "one_way" ||
            !translation->value("target_language", json()).is_string())
            return "\"translation\" is not a one-way translation";
    }
    return {};
}

} // namespace

// after_audio_bytes counts all audio received on the connection so far, not since the previous
// step. Steps play in list order, so one with a lower threshold than its predecessor still waits
// for that predecessor.
SonioxStep SonioxStep::respond(std::uint64_t after_audio_bytes,
                               std::vector<SonioxScriptToken> tokens) {
    return {
        .kind = Kind::Tokens, .after_audio_bytes = after_audio_bytes, .tokens = std::move(tokens)};
}

SonioxStep SonioxStep::error(std::uint64_t after_audio_bytes, std::uint16_t code,
                             std::optional<std::string> message) {
    return {.kind = Kind::Error,
            .after_audio_bytes = after_audio_bytes,
            .error_code = code,
            .error_message = std::move(message)};
}

SonioxStep SonioxStep::raw(std::uint64_t after_audio_bytes, std::string text) {
    return {.kind = Kind::Raw, .after_audio_bytes = after_audio_bytes, .text = std::move(text)};
}

SonioxStep SonioxStep::close(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::Close, .after_audio_bytes = after_audio_bytes};
}

SonioxStep SonioxStep::close_and_drop(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::CloseAndDrop, .after_audio_bytes = after_audio_bytes};
}

SonioxStep SonioxStep::drop(std::uint64_t after_audio_bytes) {
    return {.kind = Kind::Drop, .after_audio_bytes = after_audio_bytes};
}

// Lays the sentences end to end on one timeline. With sentences of 2000 ms and 1000 ms, the final
// responses fall due at 2000 * 32 = 64000 and 3000 * 32 = 96000 bytes, and the hypotheses of the
// second count from 2000 ms.
SonioxScript SonioxScript::from_sentences(const std::vector<SonioxSentence>& sentences) {
    SonioxScript script;
    std::uint64_t start_ms = 0;
    for (const auto& sentence : sentences) {
        for (auto& hypothesis :
             hypotheses_of(sentence.text, sentence.duration_ms, sentence.duration_ms / 4))
            script.steps.push_back(SonioxStep::respond((start_ms + hypothesis.at_ms) * bytes_per_ms,
                                                       {{std::move(hypothesis.text)}}));
        start_ms += sentence.duration_ms;
        std::vector<SonioxScriptToken> tokens{
            {.text = sentence.text, .is_final = true, .end_ms = start_ms}};
        if (sentence.translation)
            tokens.push_back({*sentence.translation, true, true});
        tokens.push_back({"<end>", true});
        script.steps.push_back(SonioxStep::respond(start_ms * bytes_per_ms, std::move(tokens)));
    }
    return script;
}

// Shared by the simulator and its running connections. The script is const and each Replay keeps
// its own position in it, so each connection plays it from the first step.
struct SonioxSimulator::State {
    explicit State(SonioxScript s) : script(std::move(s)) {}

    // What is wrong with the handshake, or nothing.
    std::string check_handshake(const Request& handshake) const {
        return check_bearer_handshake(handshake, transcribe_path, "Bearer", script.api_key);
    }

    const SonioxScript script;
    ConnectionLog<SonioxConnection> log;
};

namespace {

// Plays one connection through the script.
class Replay {
public:
    // Opens the log entry before any check, so refused connections have one too. m_index is
    // initialised from the member m_state, as the parameter has been moved from by then; this
    // relies on m_state being declared before m_index.
    Replay(std::shared_ptr<SonioxSimulator::State> state, WsPeer& peer)
        : m_state(std::move(state)), m_peer(peer), m_index(m_state->log.open(peer.handshake())) {}

    Task<void> run() {
        co_await serve();
        m_state->log.update(m_index, [](SonioxConnection& seen) { seen.ended = true; });
    }

private:
    Task<void> serve() {
        // The refusal goes out as a text message with error_code 401, not as an HTTP status.
        if (auto refusal = m_state->check_handshake(m_peer.handshake()); !refusal.empty()) {
            m_state->log.problem(refusal);
            co_await m_peer.send_text(error_response(401, refusal));
            co_return;
        }
        auto first = co_await m_peer.receive();
        if (!first)
            co_return;
        std::string issue = first->kind == WsFrame::Kind::Text ? check_first_message(first->data)
                                                               : "the first message is binary";
        // Stored before the verdict is acted on, so a rejected message is recorded as well.
        m_state->log.update(m_index,
                            [&](SonioxConnection& seen) { seen.first_message = first->data; });
        if (!issue.empty()) {
            m_state->log.problem(issue);
            co_await m_peer.send_text(error_response(400, issue));
            co_return;
        }
        // Plays the steps with threshold 0, which are due before any audio.
        co_await take_steps(0);
        while (auto frame = co_await m_peer.receive()) {
            // Text is sorted out first, so an empty text message counts as a problem; only an
            // empty binary one ends the audio.
            if (frame->kind == WsFrame::Kind::Text) {
                m_state->log.problem("a text message after the configuration");
                continue;
            }
            if (frame->data.empty()) {
                if (!co_await on_end_of_audio())
                    co_return;
                continue;
            }
            // Possible when the script finishes Silent and the connection stays open. The bytes
            // are still logged and counted, but no steps are left to send.
            if (m_ended)
                m_state->log.problem("audio after its end");
            m_audio_bytes += frame->data.size();
            m_state->log.update(m_index, [&](SonioxConnection& seen) {
                seen.audio_messages.push_back(frame->data.size());
                seen.audio_bytes += frame->data.size();
            });
            if (!co_await take_steps(m_audio_bytes))
                co_return;
        }
    }

    // Each returns false once the connection is over.

    Task<bool> on_end_of_audio() {
        m_ended = true;
        m_state->log.update(m_index, [](SonioxConnection& seen) { seen.end_of_audio = true; });
        // The largest threshold makes all remaining steps due, however little audio came. Their
        // responses still report the time from m_audio_bytes, not from this value.
        if (!co_await take_steps(std::numeric_limits<std::uint64_t>::max()))
            co_return false;
        switch (m_state->script.finish) {
        case SonioxScript::Finish::Finished:
            co_await m_peer.send_text(finished_response(audio_ms()));
            co_await m_peer.close(1000, {});
            co_return false;
        // Sends nothing and keeps the connection, so serve goes on reading.
        case SonioxScript::Finish::Silent:
            co_return true;
        case SonioxScript::Finish::Close:
            co_await m_peer.close(1000, {});
            co_return false;
        }
        co_return true;
    }

    // Sends the steps that are due and stops at the first that is not, so one large audio message
    // may release several. m_next_step moves on before the send, so no step is played twice.
    Task<bool> take_steps(std::uint64_t audio_bytes) {
        const auto& steps = m_state->script.steps;
        while (m_next_step < steps.size() && steps[m_next_step].after_audio_bytes <= audio_bytes) {
            const auto& step = steps[m_next_step++];
            switch (step.kind) {
            case SonioxStep::Kind::Tokens:
                co_await m_peer.send_text(tokens_response(step.tokens, audio_ms()));
                break;
            case SonioxStep::Kind::Error:
                co_await m_peer.send_text(error_response(step.error_code, step.error_message));
                break;
            case SonioxStep::Kind::Raw:
                co_await m_peer.send_text(step.text);
                break;
            case SonioxStep::Kind::Close:
                co_await m_peer.close(1000, {});
                co_return false;
            case SonioxStep::Kind::CloseAndDrop:
                co_await m_peer.close_and_drop(1000, {});
                co_return false;
            case SonioxStep::Kind::Drop:
                m_peer.drop();
                co_return false;
            }
        }
        co_return true;
    }

    // Rounds down to whole milliseconds: 48000 bytes give 1500, and 48031 give the same.
    std::uint64_t audio_ms() const { return m_audio_bytes / bytes_per_ms; }

    std::shared_ptr<SonioxSimulator::State> m_state;
    WsPeer& m_peer;
    std::size_t m_index;
    std::uint64_t m_audio_bytes = 0;
    std::size_t m_next_step = 0;
    bool m_ended = false;
};

// A coroutine with its own copy of the state pointer, so State lasts as long as the Replay in its
// frame, whatever becomes of the lambda that started it. peer is only referenced and must outlive
// the task.
Task<void> replay(std::shared_ptr<SonioxSimulator::State> state, WsPeer& peer) {
    Replay session(std::move(state), peer);
    co_await session.run();
}

} // namespace

SonioxSimulator::SonioxSimulator(SonioxScript script, const TestCertificates* tls)
    : m_state(std::make_shared<State>(std::move(script))) {
    ServerOptions options;
    options.websocket = [state = m_state](WsPeer& peer) {
        return replay(state, peer);
    };
    options.tls = tls;
    m_server = std::make_unique<MockServer>(std::move(options));
}

SonioxSimulator::SonioxSimulator(const std::vector<SonioxSentence>& sentences,
                                 const TestCertificates* tls)
    : SonioxSimulator(SonioxScript::from_sentences(sentences), tls) {}

SonioxSimulator::~SonioxSimulator() = default;

std::string SonioxSimulator::base_url() const {
    return m_server->ws_url("");
}

std::vector<SonioxConnection> SonioxSimulator::connections() const {
    return m_state->log.connections();
}

std::vector<std::string> SonioxSimulator::problems() const {
    return m_state->log.problems();
}

} // namespace parlox::mockcloud
