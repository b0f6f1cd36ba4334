/*
 * Runs one speech recognition task over a WebSocket: JSON commands start and end it, binary
 * messages carry 16 kHz PCM, and JSON events bring the text back. connect() opens the socket,
 * sends run-task and waits for task-started; audio and next_event() calls follow, and finish()
 * sends finish-task and waits for task-finished. Sentences that arrive during either wait go into
 * m_pending, which next_event() empties before it reads the socket again. The started and finished
 * flags are set by whichever of wait_for() and next_event() happens to read the event.
 */
#include "parlox/stt/fun_asr.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/net/crypto.hpp"
#include "parlox/net/url.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/service_text.hpp"
#include "parlox/util/text.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox::stt {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Cap on the glossary entries sent as context. Each entry becomes two messages, so a glossary of 8
// entries yields 10 messages, made from its first 5.
constexpr std::size_t context_entries = 5;

constexpr std::string_view not_connected_text = "尚未连接";
constexpr std::string_view closed_text = "连接已关闭";
// The 10 seconds are plain text here and below; wait_for() takes the real limits from m_options.
constexpr std::string_view start_timeout_text = "等待 task-started 超时（10 秒）";
constexpr std::string_view finish_timeout_text = "等待 task-finished 超时（10 秒）";

// Both commands of a task must carry the same task_id, since that is what ties finish-task to its
// run-task. ordered_json writes the keys in the order they are assigned here.
ordered_json command_header(std::string_view action, std::string_view task_id) {
    ordered_json header = ordered_json::object();
    header["action"] = action;
    header["task_id"] = task_id;
    header["streaming"] = "duplex";
    return header;
}

// The service's words may echo the request's key back.
std::string task_failed_text(const FunAsrEvent::TaskFailed& failure, std::string_view api_key) {
    Secrets secrets{api_key};
    return fmt::format("Fun-ASR 任务失败（{}）：{}", service_text(failure.code, secrets),
                       service_text(failure.message, secrets));
}

// A code is a string or a number; anything else is named by its kind alone, as a value
// nested deep enough would exhaust the stack when written out in full.
std::string code_text(const json& code) {
    if (code.is_string())
        return code.get<std::string>();
    if (code.is_array())
        return "[…]";
    if (code.is_object())
        return "{…}";
    // Numbers, booleans and null are what is left here, and none of them nests: 418 gives "418"
    // and null gives "null".
    return code.dump();
}

// The service event a message carries, if any.
std::optional<FunAsrEvent> event_of(const WsEvent& message) {
    // A message that is not text gives nullopt, just like text that holds no known event. A caller
    // that must notice the end of the connection therefore checks is_final() before calling this.
    auto* text = std::get_if<WsText>(&message);
    if (!text)
        return std::nullopt;
    return fun_asr::parse_event(text->text);
}

} // namespace

namespace fun_asr {

// Presents the glossary as a dialogue: each source term is something the user said and its target
// is the assistant's reply. The order of the glossary matters, as entries past the cap are
// dropped.
ordered_json build_context(const Glossary& glossary) {
    ordered_json messages = ordered_json::array();
    // The smaller of the two keeps the index inside a short glossary: 3 entries give a count of 3
    // and six messages, and an empty glossary gives an empty array.
    auto count = std::min(glossary.size(), context_entries);
    for (std::size_t index = 0; index < count; ++index) {
        const auto& entry = glossary[index];
        ordered_json user_text = ordered_json::object();
        user_text["type"] = "input_text";
        user_text["text"] = entry.source;
        ordered_json user = ordered_json::object();
        user["role"] = "user";
        // array() is called by name because a bare brace list around a single value can be taken
        // for the value itself instead of a list of one.
        user["content"] = ordered_json::array({user_text});
        messages.push_back(std::move(user));

        ordered_json assistant_text = ordered_json::object();
        assistant_text["type"] = "text";
        assistant_text["text"] = entry.target;
        ordered_json assistant = ordered_json::object();
        assistant["role"] = "assistant";
        assistant["content"] = ordered_json::array({assistant_text});
        messages.push_back(std::move(assistant));
    }
    return messages;
}

// The optional parts are left out, not sent as null: without a source language there is no
// "language_hints", and without a glossary "input" is still sent, but as an empty object.
std::string build_run_task(std::string_view task_id,
                           const std::optional<std::string>& source_language,
                           const Glossary& glossary) {
    ordered_json parameters = ordered_json::object();
    parameters["format"] = "pcm";
    // Must match the rate of the samples given to send_audio(), which passes them on without
    // resampling.
    parameters["sample_rate"] = 16000;
    if (source_language)
        parameters["language_hints"] = ordered_json::array({*source_language});
    parameters["semantic_punctuation_enabled"] = true;

    ordered_json input = ordered_json::object();
    if (!glossary.empty())
        input["context"] = build_context(glossary);

    ordered_json payload = ordered_json::object();
    payload["task_group"] = "audio";
    payload["task"] = "asr";
    payload["function"] = "recognition";
    payload["model"] = "fun-asr-realtime";
    payload["parameters"] = std::move(parameters);
    payload["input"] = std::move(input);

    ordered_json command = ordered_json::object();
    command["header"] = command_header("run-task", task_id);
    command["payload"] = std::move(payload);
    return compact_json(command);
}

std::string build_finish_task(std::string_view task_id) {
    ordered_json payload = ordered_json::object();
    payload["input"] = ordered_json::object();
    ordered_json command = ordered_json::object();
    command["header"] = command_header("finish-task", task_id);
    command["payload"] = std::move(payload);
    return compact_json(command);
}

// Gives nullopt for text that is not a JSON object, for an unknown event and for a known one whose
// members have the wrong type. Both readers skip such a message and go on to the next, so one odd
// message does not end the session.
std::optional<FunAsrEvent> parse_event(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& root = *parsed;
    auto* header = find_member(root, "header");
    if (!header || !header->is_object())
        return std::nullopt;
    auto* name = find_member(*header, "event");
    if (!name || !name->is_string())
        return std::nullopt;
    // get_ref() throws on a type mismatch, so the string check above has to come first. The
    // reference points into parsed, which lives until the function returns.
    const auto& event = name->get_ref<const std::string&>();

    if (event == "task-started")
        return FunAsrEvent{FunAsrEvent::TaskStarted{}};
    if (event == "task-finished")
        return FunAsrEvent{FunAsrEvent::TaskFinished{}};
    if (event == "result-generated") {
        auto* payload = find_member(root, "payload");
        if (!payload || !payload->is_object())
            return std::nullopt;
        auto* output = find_member(*payload, "output");
        if (!output || !output->is_object())
            return std::nullopt;
        auto* sentence = find_member(*output, "sentence");
        if (!sentence || !sentence->is_object())
            return std::nullopt;
        FunAsrEvent::ResultGenerated result;
        // A missing member leaves the default in place, while one of the wrong type discards the
        // event. A result whose text stays blank is later passed over by next_event().
        if (auto* words = find_member(*sentence, "text")) {
            if (!words->is_string())
                return std::nullopt;
            result.text = words->get<std::string>();
        }
        if (auto* end = find_member(*sentence, "sentence_end")) {
            if (!end->is_boolean())
                return std::nullopt;
            result.sentence_end = end->get<bool>();
        }
        // Only a timing, so anything but a count of milliseconds is left unknown.
        if (auto* end_time = find_member(*sentence, "end_time");
            end_time && end_time->is_number_unsigned())
            result.end_ms = end_time->get<std::uint64_t>();
        return FunAsrEvent{std::move(result)};
    }
    // Both names lead to the same failure. Its details are read from the header, so no payload is
    // required, and a missing code or message leaves that field at its default.
    if (event == "task-failed" || event == "error") {
        FunAsrEvent::TaskFailed failure;
        if (auto* code = find_member(*header, "error_code"))
            failure.code = code_text(*code);
        if (auto* message = find_member(*header, "error_message")) {
            if (!message->is_string())
                return std::nullopt;
            failure.message = message->get<std::string>();
        }
        return FunAsrEvent{std::move(failure)};
    }
    return std::nullopt;
}

} // namespace fun_asr

// A constructor cannot return a Status, so a failure to make the task id is kept in
// m_task_id_error and reported by connect(). The id belongs to the session object and serves both
// run-task and finish-task.
FunAsrSession::FunAsrSession(std::string api_key, SttConfig config, Glossary glossary,
                             FunAsrOptions options)
    : m_api_key(std::move(api_key)), m_config(std::move(config)), m_glossary(std::move(glossary)),
      m_options(std::move(options)) {
    auto uuid = uuid_v4();
    // Without its dashes the usual 36-character form shrinks to 32 hex digits.
    if (uuid)
        std::erase(*uuid, '-');
    if (uuid)
        m_task_id = std::move(*uuid);
    else
        m_task_id_error = uuid.error();
}

// Everything that can be checked locally comes first: the task id, the address and its scheme.
// Success means more than an open socket, as it is returned once task-started has been seen.
Task<Status> FunAsrSession::connect() {
    auto url = m_options.url();
    if (!m_task_id_error.empty())
        co_return fail("构造请求失败：" + m_task_id_error);
    auto parsed = Url::parse(url);
    if (!parsed)
        co_return fail("构造请求失败：" + parsed.error());
    if (parsed->scheme != "ws" && parsed->scheme != "wss")
        co_return fail("构造请求失败：unsupported WebSocket scheme \"" + parsed->scheme + "\"");

    // Rounding up keeps a limit of less than a millisecond from turning into zero.
    WebSocketClient client(WebSocketOptions{
        .connect_timeout = std::chrono::ceil<std::chrono::milliseconds>(m_options.connect_timeout),
        .extra_ca_file = m_options.endpoint.ca_file,
    });
    HttpHeaders headers{{"Authorization", "bearer " + m_api_key}};
    auto connection = co_await client.connect(url, std::move(headers));
    if (!connection) {
        const auto& error = connection.error();
        // The address was checked above, so a refused request means the header.
        if (error.kind == WsConnectError::Kind::InvalidRequest)
            co_return fail("鉴权头非法：" + error.message);
        if (error.kind == WsConnectError::Kind::TimedOut)
            co_return fail("连接 Fun-ASR 失败：连接超时");
        co_return fail("连接 Fun-ASR 失败：" + error.message);
    }
    // A new connection replaces an earlier one.
    m_connection.emplace(std::move(*connection));

    // run-task has to be the first message on the connection, as it describes the audio that
    // follows.
    if (auto sent = co_await send_command(
            fun_asr::build_run_task(m_task_id, m_config.source_language, m_glossary));
        !sent)
        co_return sent;
    co_return co_await wait_for(Waiting::Start);
}

Task<Status> FunAsrSession::send_command(std::string text) {
    if (!m_connection)
        co_return fail(std::string(not_connected_text));
    if (auto sent = co_await m_connection->send_text(std::move(text)); !sent)
        co_return fail("发送指令失败：" + sent.error());
    co_return Status{};
}

// Reads until the flag for the awaited event is set, keeping any sentences met on the way. The
// deadline is fixed once, so a stream of messages cannot prolong the wait: with a 10 s limit, a
// message after 4 s leaves 6 s for the next reads.
Task<Status> FunAsrSession::wait_for(Waiting what) {
    const bool starting = what == Waiting::Start;
    const auto deadline = std::chrono::steady_clock::now() +
                          (starting ? m_options.start_timeout : m_options.finish_timeout);
    const auto timeout_text = starting ? start_timeout_text : finish_timeout_text;
    for (;;) {
        // Testing the flag ahead of the time lets an event that arrived right at the limit still
        // count.
        if (starting ? m_started : m_finished)
            co_return Status{};
        // Rounded up, so 0.3 ms left becomes 1 ms, and a value of zero means the deadline has
        // really been reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return fail(std::string(timeout_text));
        if (!m_connection)
            co_return fail(std::string(closed_text));

        // When nothing was read, the loop goes back to the top, where the deadline decides whether
        // to go on.
        auto message = co_await m_connection->read(left);
        if (!message)
            continue;
        // Has to precede event_of(), which would report a closed connection as a message to skip.
        if (is_final(*message))
            co_return fail(std::string(closed_text));
        auto event = event_of(*message);
        if (!event)
            continue;
        if (std::holds_alternative<FunAsrEvent::TaskStarted>(event->value)) {
            m_started = true;
        } else if (std::holds_alternative<FunAsrEvent::ResultGenerated>(event->value)) {
            // The last sentences can come between finish-task and task-finished. They are queued
            // in order of arrival for next_event() to hand out.
            m_pending.push_back(std::move(*event));
        } else if (std::holds_alternative<FunAsrEvent::TaskFinished>(event->value)) {
            m_finished = true;
        } else if (auto* failure = std::get_if<FunAsrEvent::TaskFailed>(&event->value)) {
            // Ends the wait at once. Sentences queued before the failure stay in m_pending.
            co_return fail(task_failed_text(*failure, m_api_key));
        }
    }
}

// Cuts the audio into messages of at most max_audio_message_bytes: with a limit of 1000, 2500
// bytes go out as 1000, 1000 and 500. A failed send stops the loop, but the pieces before it have
// already gone, so sending the same samples again would repeat them.
Task<Status> FunAsrSession::send_audio(std::span<const std::int16_t> samples) {
    if (!m_connection)
        co_return fail(std::string(not_connected_text));
    auto bytes = pcm_to_bytes(samples);
    for (std::size_t offset = 0; offset < bytes.size(); offset += max_audio_message_bytes) {
        auto end = std::min(bytes.size(), offset + max_audio_message_bytes);
        std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (auto sent = co_await m_connection->send_binary(std::move(piece)); !sent)
            co_return fail("发送音频失败：" + sent.error());
    }
    co_return Status{};
}

// Polls without waiting and returns at most one event. An empty result means there is nothing to
// hand out now; it does not tell a quiet connection from a closed one. Events that only change
// state are absorbed, and the loop moves on to the next.
Task<std::optional<SttEvent>> FunAsrSession::next_event() {
    for (;;) {
        if (m_pending.empty()) {
            if (!m_connection)
                co_return std::nullopt;
            // A zero wait takes only what has already arrived, so the caller can go on feeding
            // audio.
            auto message = co_await m_connection->read(std::chrono::milliseconds::zero());
            if (!message || is_final(*message))
                co_return std::nullopt;
            auto event = event_of(*message);
            if (!event)
                continue;
            m_pending.push_back(std::move(*event));
            // A caller that gave up meanwhile finds the event on its next call.
            auto cancellation = co_await boost::asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != boost::asio::cancellation_type::none)
                co_return std::nullopt;
        }
        // Moved out before pop_front(), which destroys the element.
        auto next = std::move(m_pending.front());
        m_pending.pop_front();

        auto& event = next.value;
        if (std::holds_alternative<FunAsrEvent::TaskStarted>(event)) {
            m_started = true;
        } else if (std::holds_alternative<FunAsrEvent::TaskFinished>(event)) {
            m_finished = true;
        } else if (auto* failure = std::get_if<FunAsrEvent::TaskFailed>(&event)) {
            // A failed task counts as finished, so a later finish() returns success at once and
            // sends no finish-task for it.
            m_finished = true;
            co_return SttEvent{SttEvent::Error{task_failed_text(*failure, m_api_key)}};
        } else if (auto* result = std::get_if<FunAsrEvent::ResultGenerated>(&event)) {
            if (is_blank(result->text))
                continue;
            if (result->sentence_end) {
                // The next sentence may open with the same words. Without this, a partial "yes"
                // right after a final "yes" would be dropped if the last partial was also "yes".
                m_last_partial.clear();
                co_return SttEvent{
                    SttEvent::Final{std::move(result->text), std::nullopt, result->end_ms}};
            }
            // The service sends the whole sentence so far each time; the same one again
            // shows nothing new.
            if (result->text == m_last_partial)
                continue;
            // Copied here because the next line moves the text away.
            m_last_partial = result->text;
            co_return SttEvent{SttEvent::Partial{std::move(result->text)}};
        }
    }
}

// Returns at once if the task has already ended. Otherwise the caller should go on calling
// next_event() afterwards, as sentences that arrived during the wait are still queued.
Task<Status> FunAsrSession::finish() {
    if (m_finished)
        co_return Status{};
    if (auto sent = co_await send_command(fun_asr::build_finish_task(m_task_id)); !sent)
        co_return sent;
    co_return co_await wait_for(Waiting::Finish);
}

} // namespace parlox::stt
