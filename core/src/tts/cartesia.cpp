/*
 * Turns text into speech over a Cartesia WebSocket. A session is connected first, then given text
 * by synthesize, then polled through next_chunk until a final chunk arrives. The free functions
 * build the messages and parse the replies, while the session holds the connection, the pending
 * request and the current context id. That id ties replies to requests: next_chunk drops those
 * that carry another one, which lets handle_error resend a rate-limited request under a new id
 * without mixing the two.
 */
#include "parlox/tts/cartesia.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/net/crypto.hpp"
#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/number.hpp"
#include "parlox/util/service_text.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace parlox::tts {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::atomic<std::uint64_t> context_counter{0};

WebSocketClient make_client(const CartesiaConfig& config, const CartesiaOptions& options) {
    return WebSocketClient(WebSocketOptions{
        .connect_timeout =
            std::chrono::duration_cast<std::chrono::milliseconds>(config.connect_timeout),
        .extra_ca_file = options.endpoint.ca_file,
    });
}

} // namespace

namespace cartesia {

std::string make_context_id() {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The counter keeps ids made in the same clock tick apart. Relaxed order is enough, as no
    // other data depends on the number.
    auto count = context_counter.fetch_add(1, std::memory_order_relaxed);
    // The widths are minimums: a count of 255 prints as 000000ff, and one past 32 bits grows
    // longer. A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
    return fmt::format("zmv-{:016x}-{:08x}",
                       static_cast<std::uint64_t>(std::max<decltype(nanoseconds)>(nanoseconds, 0)),
                       count);
}

std::string request_message(const CartesiaConfig& config, const CartesiaVoice& voice,
                            std::string_view context_id, const TtsConfig& request) {
    ordered_json generation = ordered_json::object();
    for (const auto& [name, value] : config.generation)
        generation[name] = value;
    ordered_json message;
    message["model_id"] = config.model_id;
    message["transcript"] = request.text;
    message["voice"] = {{"mode", voice.mode}, {"id", voice.id}};
    message["context_id"] = context_id;
    message["output_format"] = {{"container", config.output_format.container},
                                {"encoding", config.output_format.encoding},
                                {"sample_rate", config.output_format.sample_rate}};
    message["language"] = config.language;
    message["generation_config"] = std::move(generation);
    message["continue"] = request.continuation;
    return compact_json(message);
}

std::string endpoint_address(const Endpoint& endpoint) {
    return endpoint.url(cartesia_base_url, cartesia_socket_path) + "?" +
           form_urlencode({{"cartesia_version", std::string(cartesia_version)}});
}

// Fails only when the text does not parse. Valid JSON that is not an object gives a default Reply,
// and next_chunk decides which fields a reply must have.
Result<Reply> parse_reply(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed)
        return fail(parsed.error());
    const auto& root = *parsed;
    Reply reply;
    if (!root.is_object())
        return reply;
    auto text_of = [&](std::string_view key) -> std::optional<std::string> {
        const auto* value = string_member(root, key);
        return value ? std::optional(*value) : std::nullopt;
    };
    reply.context_id = text_of("context_id");
    reply.type = text_member(root, "type");
    reply.data = text_of("data");
    // The first of message, error and title that is present wins, with a fixed text when none is.
    reply.message = text_of("message")
                        .or_else([&] { return text_of("error"); })
                        .or_else([&] { return text_of("title"); })
                        .value_or("未知错误");
    reply.status = count_member(root, "status_code").value_or(0);
    return reply;
}

bool is_rate_limited(std::string_view message) {
    // Lower case first, so that "Too Many Requests" matches too. handle_error uses this beside the
    // 429 status, for errors that carry another code or none.
    auto lower = to_ascii_lower(message);
    return lower.contains("concurrency") || lower.contains("too many") ||
           lower.contains("rate limit");
}

} // namespace cartesia

// Members are initialised in the order the class declares them, not the order written here, so
// m_config and m_options must be declared before m_client, whose initialiser reads them.
CartesiaSession::CartesiaSession(std::string api_key, CartesiaConfig config,
                                 CartesiaVoice default_voice, CartesiaOptions options)
    : m_config(std::move(config)), m_default_voice(std::move(default_voice)),
      m_api_key(std::move(api_key)), m_options(std::move(options)),
      m_client(make_client(m_config, m_options)), m_context_id(cartesia::make_context_id()) {}

Task<Status> CartesiaSession::connect() {
    // The key goes in a header rather than the query, so it never sits in an address
    // that proxies, logs or error texts may show.
    HttpHeaders headers{{"X-API-Key", m_api_key}};
    auto opened = co_await m_client.connect(cartesia::endpoint_address(m_options.endpoint),
                                            std::move(headers));
    if (!opened) {
        m_connection.reset();
        switch (opened.error().kind) {
        case WsConnectError::Kind::InvalidRequest:
            co_return fail(opened.error().message);
        case WsConnectError::Kind::TimedOut:
            co_return fail("WebSocket 握手失败：连接超时");
        case WsConnectError::Kind::Failed:
            break;
        }
        co_return fail("WebSocket 握手失败：" + opened.error().message);
    }
    m_connection.emplace(std::move(*opened));
    co_return Status{};
}

Task<Status> CartesiaSession::synthesize(TtsConfig config) {
    // A request that follows one sent with continuation set joins its context; otherwise it gets a
    // new id. Only a fresh context may be retried, since a new id would lose the text already sent
    // under the old one.
    if (m_continuing) {
        m_fresh_context = false;
    } else {
        m_context_id = cartesia::make_context_id();
        m_fresh_context = true;
    }
    // Set after the test above, which needs the previous request's flag; this one decides for the
    // next call.
    m_continuing = config.continuation;
    m_config.generation["speed"] = json_number(config.speed);
    // Kept after sending, because a retry sends it again.
    m_pending = std::move(config);
    m_retries = 0;
    co_return co_await send_pending();
}

Task<Status> CartesiaSession::send_pending() {
    if (!m_pending)
        co_return fail("没有待发送的合成请求");
    if (!m_connection)
        co_return fail("会话尚未连接");
    std::string_view wanted = trim(m_pending->voice);
    auto voice = wanted.empty() ? m_default_voice : CartesiaVoice::by_id(std::string(wanted));
    auto sent = co_await m_connection->send_text(
        cartesia::request_message(m_config, voice, m_context_id, *m_pending));
    if (!sent)
        co_return fail("WebSocket 传输失败：" + sent.error());
    co_return Status{};
}

// An empty optional means nothing to play yet, not the end, so the caller asks again. It covers a
// read without a frame, non-text frames, replies of other contexts or types, and a resend. The end
// of a request is a chunk with is_final set.
Task<Result<std::optional<TtsChunk>>> CartesiaSession::next_chunk() {
    using Next = Result<std::optional<TtsChunk>>;
    if (!m_connection)
        co_return fail("会话尚未连接");
    auto frame = co_await m_connection->read(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.read_wait));
    if (!frame)
        co_return Next{};
    if (std::holds_alternative<WsClosed>(*frame) || std::holds_alternative<WsEnded>(*frame))
        co_return fail("Cartesia 连接已关闭");
    if (auto* failed = std::get_if<WsFailed>(&*frame))
        co_return fail("Cartesia 传输失败：" + failed->message);
    auto* text = std::get_if<WsText>(&*frame);
    if (text == nullptr)
        co_return Next{};

    auto reply = cartesia::parse_reply(text->text);
    if (!reply)
        co_return fail("Cartesia 响应不是合法 JSON：" + reply.error());
    // Late replies of a context given up on (a retried request) must not leak in.
    if (reply->context_id && *reply->context_id != m_context_id)
        co_return Next{};

    if (reply->type == "chunk") {
        if (!reply->data)
            co_return fail("Cartesia 音频块缺少 data");
        auto bytes = base64_decode(*reply->data);
        if (!bytes)
            co_return fail("Cartesia 音频解码失败：" + bytes.error());
        // Once audio has been handed out, a retry would speak the beginning again, so a later
        // rate-limit error is final.
        m_fresh_context = false;
        co_return Next{TtsChunk{.samples = bytes_to_pcm(*bytes),
                                .sample_rate = m_config.output_format.sample_rate,
                                .is_final = false}};
    }
    if (reply->type == "done") {
        // This also ends a continuation: the next synthesize starts a new context even if this
        // request had the flag set.
        m_pending.reset();
        m_continuing = false;
        co_return Next{TtsChunk{
            .samples = {}, .sample_rate = m_config.output_format.sample_rate, .is_final = true}};
    }
    if (reply->type == "error")
        co_return co_await handle_error(std::move(*reply));
    co_return Next{};
}

Task<Result<std::optional<TtsChunk>>> CartesiaSession::handle_error(cartesia::Reply reply) {
    using Next = Result<std::optional<TtsChunk>>;
    bool rate_limited = reply.status == 429 || cartesia::is_rate_limited(reply.message);
    // With two delays configured, the first and second rate-limit errors wait and resend, and the
    // third fails. synthesize resets the count for each request.
    if (m_fresh_context && rate_limited && m_retries < m_options.retry_delays.size()) {
        co_await sleep_for(m_options.retry_delays[m_retries]);
        ++m_retries;
        // The new id must be in place before send_pending reads it. From then on next_chunk
        // discards late replies tagged with the old one.
        m_context_id = cartesia::make_context_id();
        if (auto sent = co_await send_pending(); !sent)
            co_return fail(sent.error());
        co_return Next{};
    }
    m_continuing = false;
    m_pending.reset();
    co_return fail(fmt::format("Cartesia 合成失败（{}）：{}", reply.status,
                               service_text(reply.message, Secrets{m_api_key})));
}

// Drops the connection, so connect must run again before the next synthesize.
Task<Status> CartesiaSession::finish() {
    m_pending.reset();
    m_continuing = false;
    m_connection.reset();
    co_return Status{};
}

} // namespace parlox::tts
