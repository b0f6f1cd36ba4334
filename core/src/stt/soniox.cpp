/*
 * Streams audio over a WebSocket and turns the returned tokens into partial and final text, with a
 * translation if one was asked for. connect() sends the settings as the first message, and
 * next_event() and finish() both pass what they read to handle(), which feeds the SonioxSegment.
 * The segment appends its events to m_events, and hand_out() gives them to the caller one at a
 * time. An empty m_connection means that no more will be read, though events already queued can
 * still be fetched.
 */
#include "parlox/stt/soniox.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/service_text.hpp"
#include "parlox/util/text.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace parlox::stt {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// next_event() reads for at most this long, so the runner's drain step stays short.
constexpr auto read_wait = 5ms;

constexpr std::string_view not_connected_text = "会话尚未连接";
constexpr std::string_view closed_early_text = "服务端在确认结束前关闭了连接";
constexpr std::string_view finish_timeout_text = "等待服务端确认音频结束超时";

std::string error_text(SonioxError::Kind kind, std::string detail) {
    return SonioxError{kind, std::move(detail)}.display();
}

// Rounded up, so 0.2 ms left counts as 1 ms and the result reaches zero only when the deadline
// has.
std::chrono::milliseconds whole_ms_until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
}

using Value = JsonValue<json>;

// The service leaves out or sends null alike for what it has not to say.
std::optional<Value> optional(const Value& in, std::string_view key) {
    return in.optional_member(key, JsonNull::MeansAbsent);
}

// The text and is_final are treated as required, while the two translation members go through
// optional() and may be missing or null.
SonioxToken read_token(const Value& in) {
    SonioxToken token;
    token.text = in.member("text").string();
    token.is_final = in.member("is_final").boolean();
    if (auto translation = optional(in, "translation"))
        token.translation = translation->string();
    if (auto status = optional(in, "translation_status"))
        token.translation_status = status->string();
    // Only a timing, so anything but a count of milliseconds is left unknown.
    if (const auto* raw = in.json())
        token.end_ms = count_member(*raw, "end_ms");
    return token;
}

// Each member may be absent, so a message with no tokens can still report the end of the stream or
// an error.
SonioxResponse read_response(const Value& in) {
    SonioxResponse response;
    if (auto tokens = optional(in, "tokens")) {
        for (const auto& token : tokens->elements())
            response.tokens.push_back(read_token(token));
    }
    if (auto finished = optional(in, "finished"))
        response.finished = finished->boolean();
    if (auto code = optional(in, "error_code")) {
        auto number = code->count();
        // The range is checked before the cast, which would turn 65536 into 0.
        if (number > std::numeric_limits<std::uint16_t>::max())
            code->fault("must be a 16-bit unsigned number");
        response.error_code = static_cast<std::uint16_t>(number);
    }
    if (auto message = optional(in, "error_message"))
        response.error_message = message->string();
    return response;
}

} // namespace

SonioxConfig SonioxConfig::one_way(std::optional<std::string> source, std::string target) {
    SonioxConfig config;
    config.source_language = std::move(source);
    config.target_language = std::move(target);
    return config;
}

// The two lists differ in kind: terms are single words or phrases to recognise, translation_terms
// are source and target pairs. The model is not set here and keeps its default.
SonioxConfig SonioxConfig::from(const SttConfig& config) {
    SonioxConfig soniox;
    soniox.terms = config.terms;
    soniox.translation_terms = config.glossary;
    soniox.source_language = config.source_language;
    soniox.target_language = config.target_language;
    return soniox;
}

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it covers a value outside the enum.
std::string SonioxError::display() const {
    switch (kind) {
    case Kind::Handshake:
        return "WebSocket 握手失败：" + detail;
    case Kind::Transport:
        return "WebSocket 传输失败：" + detail;
    case Kind::Json:
        return "响应不是合法 JSON：" + detail;
    case Kind::Service:
        return "服务端返回错误：" + detail;
    case Kind::Audio:
        return "音频参数不合法：" + detail;
    }
    return detail;
}

namespace soniox {

// The format, rate and channel count describe the bytes that send_audio() sends and must change
// together with them. Optional sections are left out instead of sent empty: with terms but no
// translation pairs, "context" holds "terms" alone.
std::string build_first_message(const SonioxConfig& config) {
    ordered_json message = ordered_json::object();
    message["model"] = config.model;
    if (config.source_language)
        message["language_hints"] = ordered_json::array({*config.source_language});
    message["audio_format"] = "pcm_s16le";
    message["sample_rate"] = 16000;
    message["num_channels"] = 1;
    message["enable_endpoint_detection"] = true;
    if (config.target_language) {
        ordered_json translation = ordered_json::object();
        translation["type"] = "one_way";
        translation["target_language"] = *config.target_language;
        message["translation"] = std::move(translation);
    }
    if (!config.terms.empty() || !config.translation_terms.empty()) {
        ordered_json context = ordered_json::object();
        if (!config.terms.empty())
            context["terms"] = config.terms;
        if (!config.translation_terms.empty()) {
            ordered_json pairs = ordered_json::array();
            for (const auto& entry : config.translation_terms) {
                ordered_json pair = ordered_json::object();
                pair["source"] = entry.source;
                pair["target"] = entry.target;
                pairs.push_back(std::move(pair));
            }
            context["translation_terms"] = std::move(pairs);
        }
        message["context"] = std::move(context);
    }
    try {
        return message.dump();
    } catch (const json::exception&) {
        // Text that is not UTF-8; the service then answers with its own error.
        return "{}";
    }
}

// Works in two stages, text to JSON and then JSON to fields. A failure in either comes back as
// text, which handle() reports as a JSON error.
Result<SonioxResponse> parse_response(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed)
        return fail(parsed.error());
    auto response = read_json(*parsed, read_response);
    if (!response)
        return fail(response.error().message("the response"));
    // Without the move this would copy the response, as the dereferenced result is an lvalue.
    return std::move(*response);
}

} // namespace soniox

// Final tokens are appended to the members and last across responses; provisional ones live in a
// local string and are rebuilt each time. If "Hello" is already final, a provisional " wor" gives
// the partial "Hello wor", and a final " world" in the next response gives "Hello world".
void SonioxSegment::update(const SonioxResponse& response, std::deque<SttEvent>& out) {
    std::string provisional;
    for (const auto& token : response.tokens) {
        // These two tokens are markers and are kept out of the text. A final one closes the
        // segment, so tokens after it in the same response start the next segment; one that is not
        // final is ignored.
        if (token.text == "<end>" || token.text == "<fin>") {
            if (token.is_final) {
                complete(out);
                // Provisional text before the marker belonged to the closed segment and must not
                // leak into the next one.
                provisional.clear();
            }
        } else if (token.is_translation()) {
            // A provisional translation is dropped. The final pieces are collected and come out
            // with the Final event, not with partials.
            if (token.is_final)
                m_translation += token.text;
        } else if (token.is_final) {
            m_final_text += token.text;
            // A final token without a time keeps the last known one.
            if (token.end_ms)
                m_final_end_ms = token.end_ms;
        } else {
            provisional += token.text;
        }
    }
    // Nothing more will come, so what is final is handed over even without an end marker.
    if (response.finished) {
        complete(out);
        return;
    }

    // Final tokens and the provisional rest make up the whole hypothesis, which replaces
    // the one before on screen. One that vanished (no tokens at all) has nothing to show.
    std::string hypothesis(trim(m_final_text + provisional));
    if (hypothesis == m_last_partial)
        return;
    if (!hypothesis.empty())
        out.push_back(SttEvent{SttEvent::Partial{hypothesis}});
    // Stored even when empty, so the same words are reported again if they come back after
    // vanishing.
    m_last_partial = std::move(hypothesis);
}

// Emits what has been confirmed and resets the segment. With blank text there is no event, so two
// end markers in a row give one Final. An empty translation is passed on as nullopt.
void SonioxSegment::complete(std::deque<SttEvent>& out) {
    std::string text(trim(m_final_text));
    std::string translation(trim(m_translation));
    if (!text.empty()) {
        std::optional<std::string> carried;
        if (!translation.empty())
            carried = std::move(translation);
        out.push_back(
            SttEvent{SttEvent::Final{std::move(text), std::move(carried), m_final_end_ms}});
    }
    m_final_text.clear();
    m_translation.clear();
    m_last_partial.clear();
    m_final_end_ms.reset();
}

SonioxSession::SonioxSession(std::string api_key, SonioxConfig config, SonioxOptions options)
    : m_api_key(std::move(api_key)), m_config(std::move(config)), m_options(std::move(options)) {}

// Does not wait for an answer: success means that the settings were sent. An error reported by the
// service comes out later, through next_event() or finish().
Task<Status> SonioxSession::connect() {
    WebSocketOptions socket_options;
    socket_options.connect_timeout =
        std::chrono::ceil<std::chrono::milliseconds>(m_options.connect_timeout);
    socket_options.extra_ca_file = m_options.endpoint.ca_file;
    WebSocketClient client(socket_options);
    HttpHeaders headers{{"authorization", "Bearer " + m_api_key}};
    auto connection = co_await client.connect(m_options.url(), std::move(headers));
    if (!connection) {
        const auto& error = connection.error();
        if (error.kind == WsConnectError::Kind::TimedOut)
            co_return fail(error_text(SonioxError::Kind::Handshake, "连接超时"));
        co_return fail(error_text(SonioxError::Kind::Handshake, error.message));
    }
    m_connection.emplace(std::move(*connection));
    if (auto sent = co_await m_connection->send_text(soniox::build_first_message(m_config)); !sent)
        co_return fail(error_text(SonioxError::Kind::Transport, sent.error()));
    co_return Status{};
}

Task<Status> SonioxSession::send_audio(std::span<const std::int16_t> samples) {
    if (!m_connection)
        co_return fail(std::string(not_connected_text));
    auto bytes = pcm_to_bytes(samples);
    // An empty binary message is how finish() marks the end of the audio, so an empty block of
    // samples must not be sent as one.
    if (bytes.empty())
        co_return Status{};
    if (auto sent = co_await m_connection->send_binary(std::move(bytes)); !sent)
        co_return fail(error_text(SonioxError::Kind::Transport, sent.error()));
    co_return Status{};
}

// True means the service has finished, false that reading should go on, and a failure that the
// connection is of no more use. The connection is left alone here; both callers reset it
// themselves.
Result<bool> SonioxSession::handle(const WsEvent& message) {
    if (auto* text = std::get_if<WsText>(&message)) {
        auto response = soniox::parse_response(text->text);
        if (!response)
            return fail(error_text(SonioxError::Kind::Json, response.error()));
        // Checked before the segment is updated, so tokens in a response that reports an error are
        // not shown.
        if (response->error_code)
            return fail(error_text(
                SonioxError::Kind::Service,
                fmt::format("{}: {}", *response->error_code,
                            service_text(response->error_message.value_or("unknown error"),
                                         Secrets{m_api_key}))));
        m_segment.update(*response, m_events);
        return response->finished;
    }
    // A proper end is announced by "finished", and both callers stop reading at that point. A
    // close that is seen here therefore came too soon.
    if (std::holds_alternative<WsClosed>(message) || std::holds_alternative<WsEnded>(message))
        return fail(std::string(closed_early_text));
    if (auto* failed = std::get_if<WsFailed>(&message))
        return fail(error_text(SonioxError::Kind::Transport, failed->message));
    return false; // binary frames carry nothing for this client
}

// Cancellation is tested before the event leaves the queue, so a caller that has given up finds it
// on its next call.
Task<std::optional<SttEvent>> SonioxSession::hand_out() {
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (m_events.empty() || cancellation.cancelled() != boost::asio::cancellation_type::none)
        co_return std::nullopt;
    auto event = std::move(m_events.front());
    m_events.pop_front();
    co_return event;
}

// Queued events go first, without touching the socket, as one message can produce several. Once
// the connection is gone, the rest of the queue is handed out and then nullopt.
Task<std::optional<SttEvent>> SonioxSession::next_event() {
    if (!m_events.empty() || !m_connection)
        co_return co_await hand_out();
    const auto deadline = std::chrono::steady_clock::now() + read_wait;
    for (;;) {
        auto left = whole_ms_until(deadline);
        if (left <= std::chrono::milliseconds::zero())
            co_return std::nullopt;
        auto message = co_await m_connection->read(left);
        if (!message)
            co_return std::nullopt;
        auto handled = handle(*message);
        if (!handled) {
            m_connection.reset();
            // Queued instead of returned directly, so hand_out() keeps the error if the caller was
            // cancelled meanwhile.
            m_events.push_back(SttEvent{SttEvent::Error{std::move(handled.error())}});
        } else if (*handled) {
            // The service has said all it will; end the connection properly.
            co_await m_connection->close();
            m_connection.reset();
        }
        // A message that produced no event, such as an unchanged hypothesis, sends the loop round
        // again within the same 5 ms.
        if (!m_events.empty() || !m_connection)
            co_return co_await hand_out();
    }
}

// Marks the end of the audio and reads until the service says it has finished. Each way out leaves
// m_connection empty, so a second call returns success at once. Events gathered here stay in
// m_events, to be fetched with next_event() afterwards.
Task<Status> SonioxSession::finish() {
    if (!m_connection)
        co_return Status{};
    if (auto sent = co_await m_connection->send_binary({}); !sent) {
        m_connection.reset();
        co_return fail(error_text(SonioxError::Kind::Transport, sent.error()));
    }
    const auto deadline = std::chrono::steady_clock::now() + m_options.finish_timeout;
    for (;;) {
        auto left = whole_ms_until(deadline);
        if (left <= std::chrono::milliseconds::zero()) {
            m_connection.reset();
            co_return fail(std::string(finish_timeout_text));
        }
        auto message = co_await m_connection->read(left);
        // The deadline check at the top decides whether to wait any longer.
        if (!message)
            continue;
        auto handled = handle(*message);
        if (!handled) {
            m_connection.reset();
            // Returned as the status here, whereas next_event() turns the same failure into an
            // Error event.
            co_return fail(std::move(handled.error()));
        }
        if (*handled)
            break;
    }
    // Best effort: the service usually closes first once it has said "finished".
    co_await m_connection->close();
    m_connection.reset();
    co_return Status{};
}

} // namespace parlox::stt
