/*
 * Turns text into speech over a MiniMax WebSocket, where a task is started once and then fed text.
 * connect tries the configured addresses in turn and waits for the service's greeting; synthesize
 * starts the task if needed and sends the text; next_chunk is then polled until a final chunk. All
 * three read through read_event, which turns text frames into events with parse_event and records
 * a closed stream in m_closed. m_task_state tracks the task, and m_request_open tells whether
 * audio is still owed, in which case the next synthesize reconnects first.
 */
#include "parlox/tts/minimax.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/domain/languages.hpp"
#include "parlox/net/text.hpp"
#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/number.hpp"
#include "parlox/util/service_text.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace parlox::tts {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 4> builtin_hosts{
    "api.minimaxi.com",
    "api.minimax.chat",
    "api.minimax.io",
    "api.minimaxi.chat",
};

// The codes MiniMax answers a key with that it does not accept.
bool refuses_key(std::int64_t code) {
    return code == 1004 || code == 2049;
}

// The service's words may echo the request's key back.
std::string failure_text(const minimax::Event& event, std::string_view api_key) {
    return fmt::format("MiniMax 任务失败（{}）：{}", event.code,
                       service_text(event.message, Secrets{api_key}));
}

WebSocketClient make_client(const MiniMaxOptions& options) {
    return WebSocketClient(WebSocketOptions{
        .connect_timeout =
            std::chrono::duration_cast<std::chrono::milliseconds>(options.connect_timeout),
        .extra_ca_file = options.endpoint.ca_file,
    });
}

} // namespace

std::vector<std::string> MiniMaxOptions::default_hosts() {
    return {builtin_hosts.begin(), builtin_hosts.end()};
}

// An explicit base URL replaces the host list entirely, leaving connect a single address to try.
std::vector<std::string> MiniMaxOptions::base_urls() const {
    if (!endpoint.base_url.empty())
        return {endpoint.base_url};
    std::vector<std::string> urls;
    for (const auto& host : hosts)
        urls.push_back("wss://" + host);
    return urls;
}

namespace minimax {

// Has no error result: blank text, broken JSON and unknown events become a default Event, so one
// odd frame does not end the session. A non-zero status code is looked at first, then the event
// name, then the bare presence of audio or is_final.
Event parse_event(std::string_view frame) {
    auto text = trim(frame);
    if (text.starts_with("data:"))
        text = trim(text.substr(5));
    if (text.empty())
        return {};
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return {};
    const auto& root = *parsed;

    // Checked before the event name, so a frame called task_continued with status_code 1004 is a
    // failure and not audio. A code of 0, or none, falls through.
    if (const auto* base = find_member(root, "base_resp")) {
        auto code = int64_member(*base, "status_code");
        if (code && *code != 0) {
            return Event{.kind = Event::Kind::Failure,
                         .code = *code,
                         .message = text_member(*base, "status_msg")};
        }
    }

    const json* data = find_member(root, "data");
    auto audio_event = [&] {
        // The flag at the root wins over the one in data, even when it is false; data is asked
        // only if the root has none.
        std::optional<bool> is_final = bool_member(root, "is_final");
        if (!is_final && data != nullptr)
            is_final = bool_member(*data, "is_final");
        return Event{.kind = Event::Kind::Audio,
                     .audio_hex = data ? text_member(*data, "audio") : "",
                     .is_final = is_final.value_or(false)};
    };

    if (const auto* name = string_member(root, "event")) {
        if (*name == "connected_success")
            return Event{.kind = Event::Kind::Connected};
        if (*name == "task_started")
            return Event{.kind = Event::Kind::Started};
        if (*name == "task_continued")
            return audio_event();
        if (*name == "task_finished")
            return Event{.kind = Event::Kind::Finished};
        if (*name == "task_failed")
            return Event{.kind = Event::Kind::Failure, .code = -1, .message = "任务失败"};
        return {};
    }
    // Frames without an event name count as audio if they hold any or state is_final. A bare
    // {"is_final": true} thus becomes an empty final chunk.
    bool has_audio = data != nullptr && string_member(*data, "audio") != nullptr;
    if (has_audio || bool_member(root, "is_final").has_value())
        return audio_event();
    return {};
}

std::string task_start_message(std::string_view voice, float speed, std::string_view language) {
    // json keeps its keys sorted, which is the order the service is sent.
    json message;
    // next_chunk labels its samples with minimax_sample_rate and decode_hex_audio treats them as
    // raw PCM, so format and sample_rate here must stay in step with both.
    message["audio_setting"] = {
        {"bitrate", 128000}, {"channel", 1}, {"format", "pcm"}, {"sample_rate", 24000}};
    message["event"] = "task_start";
    message["language_boost"] = language_name(language);
    message["model"] = minimax_model;
    message["text_normalization_mode"] = "basic";
    message["voice_setting"] = {{"pitch", 0},
                                {"speed", json_number(speed)},
                                {"text_normalization", true},
                                {"vol", 1.0},
                                {"voice_id", voice}};
    return compact_json(message);
}

std::string task_continue_message(std::string_view text) {
    json message{{"event", "task_continue"}, {"text", text}};
    return compact_json(message);
}

std::string task_finish_message() {
    return json{{"event", "task_finish"}}.dump();
}

// Two hex digits make a byte, high digit first: "f0" is 15 * 16 + 0 = 240. Surrounding white space
// is ignored, an empty text gives no bytes, and a single bad digit rejects the whole chunk.
Result<std::vector<std::int16_t>> decode_hex_audio(std::string_view hex) {
    auto text = trim(hex);
    if (text.size() % 2 != 0)
        return fail("MiniMax 返回的音频 hex 长度不是偶数");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        int high = hex_digit_value(text[at]);
        int low = hex_digit_value(text[at + 1]);
        if (high < 0 || low < 0) {
            auto bad = high < 0 ? at : at + 1;
            // The offending byte may begin a multi-byte character, so the whole character is
            // quoted; cutting it after one byte would put broken UTF-8 in the error.
            auto step = decode_utf8(text.substr(bad));
            return fail(fmt::format("非法 hex 字符：{}", text.substr(bad, step.length)));
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes_to_pcm(bytes);
}

Result<std::string> endpoint_address(std::string_view base_url, std::string_view group_id) {
    // Parsing the joined address reports a malformed base URL before a connection is tried. A
    // blank group id adds no query.
    auto url = Url::parse(std::string(base_url) + std::string(minimax_socket_path));
    if (!url)
        return fail(url.error());
    // Encoded, so a stray character cannot reshape the query.
    if (!is_blank(group_id))
        url->append_query({{"GroupId", std::string(group_id)}});
    return url->to_string();
}

} // namespace minimax

// As m_client is built from m_options, the class must declare m_options first. The debug variable
// is read once per session, and its mere presence turns logging on, whatever its value.
MiniMaxSession::MiniMaxSession(std::string api_key, std::string group_id, std::string language,
                               MiniMaxOptions options)
    : m_api_key(std::move(api_key)), m_group_id(std::move(group_id)),
      m_language(std::move(language)), m_options(std::move(options)),
      m_client(make_client(m_options)), m_debug(std::getenv("ZMV_DEBUG_TTS") != nullptr) {}

// The service's own words stay beside the explanation, which names the key to fix.
std::string MiniMaxSession::refusal_text(const minimax::Event& event) const {
    auto reason =
        fmt::format("{}: {}", event.code, service_text(event.message, Secrets{m_api_key}));
    // Codes other than the two for a refused key are reported as they are. For those two the text
    // says so and, when key_origin is set, describes the key's origin.
    if (!refuses_key(event.code))
        return reason;
    if (!m_options.key_origin)
        return fmt::format("API Key 被拒绝（{}）", reason);
    return fmt::format("API Key 被拒绝（{}；{}）", describe(*m_options.key_origin), reason);
}

void MiniMaxSession::debug(std::string_view line) const {
    if (m_debug)
        std::fprintf(stderr, "[tts] %.*s\n", static_cast<int>(line.size()), line.data());
}

Task<Status> MiniMaxSession::connect() {
    std::string last_error;
    // A failure of any kind moves on to the next address, a refused key included. Only the last
    // error reaches the caller; the earlier ones go to the debug output.
    for (const auto& base_url : m_options.base_urls()) {
        auto attempt = co_await connect_to(base_url);
        if (attempt)
            co_return Status{};
        // connect_to may fail after opening the connection, while waiting for the greeting.
        // Dropping it keeps later calls from using a half-ready session.
        m_connection.reset();
        debug(fmt::format("{} 连接失败：{}", base_url, attempt.error()));
        last_error = std::move(attempt.error());
    }
    co_return fail("MiniMax 连接失败：" + last_error);
}

// base_url is taken by value so that the coroutine owns it across its suspensions. Success means
// more than an open socket: connected_success must have arrived, since synthesize sends task_start
// only in the Connected state.
Task<Status> MiniMaxSession::connect_to(std::string base_url) {
    auto address = minimax::endpoint_address(base_url, m_group_id);
    if (!address)
        co_return fail("MiniMax 地址构造失败：" + address.error());
    // The reason never quotes the key.
    if (!is_valid_header_value(m_api_key))
        co_return fail("MiniMax 鉴权头非法：API Key 含有不能放进请求头的字符");
    HttpHeaders headers{{"Authorization", "Bearer " + m_api_key},
                        {"Content-Type", "application/json"}};

    debug("连接 " + *address);
    auto opened = co_await m_client.connect(*address, std::move(headers));
    if (!opened) {
        if (opened.error().kind == WsConnectError::Kind::TimedOut)
            co_return fail("连接超时");
        co_return fail("握手失败：" + opened.error().message);
    }
    m_connection.emplace(std::move(*opened));
    // Left set by an earlier connection, m_closed would make the wait below give up after the
    // first read that brings no greeting.
    m_closed = false;
    m_task_state = TaskState::None;

    auto deadline = Clock::now() + m_options.connected_wait;
    // The clock is checked between reads, so the wait can overrun by about one read_wait. Events
    // other than the greeting and failures are skipped.
    while (Clock::now() < deadline) {
        auto event = co_await read_event();
        if (!event)
            co_return fail(event.error());
        if (*event) {
            if ((*event)->kind == minimax::Event::Kind::Connected) {
                m_task_state = TaskState::Connected;
                co_return Status{};
            }
            if ((*event)->kind == minimax::Event::Kind::Failure)
                co_return fail(refusal_text(**event));
        }
        if (m_closed)
            co_return fail("MiniMax 连接已关闭");
    }
    co_return fail("等待 connected_success 超时");
}

// Gives an error for a failed transport or missing connection, and an event for a text frame,
// possibly an ignorable one. An empty optional covers a read without a frame, a binary frame and a
// closed stream alike, so callers must look at m_closed to tell the last apart.
Task<Result<std::optional<minimax::Event>>> MiniMaxSession::read_event() {
    using Read = Result<std::optional<minimax::Event>>;
    if (!m_connection)
        co_return fail("MiniMax 会话尚未连接");
    auto frame = co_await m_connection->read(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.read_wait));
    if (!frame)
        co_return Read{};
    if (auto* text = std::get_if<WsText>(&*frame))
        co_return Read{minimax::parse_event(text->text)};
    if (auto* failed = std::get_if<WsFailed>(&*frame))
        co_return fail("MiniMax 传输失败：" + failed->message);
    if (auto* binary = std::get_if<WsBinary>(&*frame)) {
        debug(fmt::format("非文本帧：Binary({} bytes)", binary->data.size()));
        co_return Read{};
    }
    // A close frame, or a stream that ended without one: either way nothing more comes.
    m_closed = true;
    co_return Read{};
}

Task<Status> MiniMaxSession::send(std::string message) {
    if (!m_connection)
        co_return fail("MiniMax 会话尚未连接");
    auto sent = co_await m_connection->send_text(std::move(message));
    if (!sent)
        co_return fail("MiniMax 传输失败：" + sent.error());
    co_return Status{};
}

Task<Status> MiniMaxSession::synthesize(TtsConfig config) {
    // The protocol tags no audio with its request, so what the service still owes a
    // request given up on (or one that failed) would play as this one's: start afresh.
    if (m_request_open) {
        debug("上一句未播完，重新连接");
        (void)co_await finish();
        if (auto connected = co_await connect(); !connected)
            co_return connected;
    }
    m_pending_text = config.text;
    std::string voice(trim(config.voice));
    if (voice.empty())
        voice = minimax_default_voice;

    // Voice, speed and language travel only in task_start, so that message must come first on a
    // new connection; while the task is Started, a request sends just its text.
    if (m_task_state == TaskState::Connected) {
        auto started_by = Clock::now() + m_options.task_started_wait;
        if (auto sent = co_await send(minimax::task_start_message(voice, config.speed, m_language));
            !sent)
            co_return sent;
        for (;;) {
            auto event = co_await read_event();
            if (!event)
                co_return fail(event.error());
            if (*event) {
                if ((*event)->kind == minimax::Event::Kind::Started) {
                    m_task_state = TaskState::Started;
                    break;
                }
                if ((*event)->kind == minimax::Event::Kind::Failure)
                    co_return fail(failure_text(**event, m_api_key));
            }
            if (m_closed)
                co_return fail("MiniMax 连接已关闭");
            if (Clock::now() >= started_by)
                co_return fail("等待 task_started 超时");
        }
    }
    auto sent = co_await send(minimax::task_continue_message(m_pending_text));
    // Audio is owed only if the text went out. The flag stays set until next_chunk sees the end or
    // finish clears it.
    m_request_open = sent.has_value();
    co_return sent;
}

// Events that carry nothing to play are skipped within the loop, whereas an empty read returns an
// empty optional, so the caller gets control back and asks again.
Task<Result<std::optional<TtsChunk>>> MiniMaxSession::next_chunk() {
    using Next = Result<std::optional<TtsChunk>>;
    for (;;) {
        auto event = co_await read_event();
        if (!event)
            co_return fail(event.error());
        if (!*event) {
            if (m_closed)
                co_return fail("MiniMax 连接已关闭");
            co_return Next{};
        }
        switch ((*event)->kind) {
        case minimax::Event::Kind::Audio: {
            auto samples = minimax::decode_hex_audio((*event)->audio_hex);
            if (!samples)
                co_return fail(samples.error());
            // A final chunk settles the request, so the next synthesize can go on with the same
            // connection and task.
            if ((*event)->is_final)
                m_request_open = false;
            co_return Next{TtsChunk{.samples = std::move(*samples),
                                    .sample_rate = minimax_sample_rate,
                                    .is_final = (*event)->is_final}};
        }
        case minimax::Event::Kind::Finished:
            m_task_state = TaskState::Finished;
            m_request_open = false;
            co_return Next{
                TtsChunk{.samples = {}, .sample_rate = minimax_sample_rate, .is_final = true}};
        case minimax::Event::Kind::Failure:
            // m_request_open is left as it is, so after a failed request the next synthesize
            // reconnects instead of reusing the task.
            co_return fail(failure_text(**event, m_api_key));
        case minimax::Event::Kind::Ignored:
        case minimax::Event::Kind::Connected:
        case minimax::Event::Kind::Started:
            break;
        }
    }
}

Task<Status> MiniMaxSession::finish() {
    // The result of this last message is ignored, as the connection is dropped either way. A
    // second call finds no connection and sends nothing.
    if (m_connection && m_task_state != TaskState::Finished)
        (void)co_await send(minimax::task_finish_message());
    m_task_state = TaskState::Finished;
    m_request_open = false;
    m_connection.reset();
    co_return Status{};
}

} // namespace parlox::tts
