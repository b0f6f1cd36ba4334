/*
 * Speaks the server's side of a text-to-speech WebSocket. serve checks the handshake, then loops:
 * it receives a text frame, has check_request validate it, records it, picks the scripted answer
 * by the request's number and lets answer send the frames. Deviations by the client are collected
 * in the shared State, whose mutex guards both the request and problem lists because callers read
 * them from other threads. Some deviations are only noted and the request is still answered; those
 * that leave it unusable get an error frame instead.
 */
#include "parlox/mockcloud/cartesia.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/net/crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace parlox::mockcloud {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using State = CartesiaSimulator::State;

// Samples per second; it has to agree with the sample_rate that check_request expects in
// output_format.
constexpr std::uint32_t rate = 24000;

// Takes the state's mutex itself, so it is called only where that lock is not held.
void problem(State& state, std::string text) {
    std::lock_guard lock(state.mutex);
    state.problems.push_back(std::move(text));
}

std::shared_ptr<State> make_state(CartesiaScript script) {
    auto state = std::make_shared<State>();
    state->script = std::move(script);
    return state;
}

// Upper-case digits do not count.
bool is_hex_run(std::string_view text, std::size_t min_digits) {
    return text.size() >= min_digits && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "zmv-" + at least 16 hex digits + "-" + at least 8 hex digits.
bool is_context_id(std::string_view id) {
    if (!id.starts_with("zmv-"))
        return false;
    id.remove_prefix(4);
    // Splits at the first dash. A further dash lands in the second part and fails there, as it is
    // no hex digit.
    auto dash = id.find('-');
    return dash != std::string_view::npos && is_hex_run(id.substr(0, dash), 16) &&
           is_hex_run(id.substr(dash + 1), 8);
}

// Takes ordered_json because that keeps the keys as the client wrote them; the plain json type
// would sort them and hide a wrong order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

std::string chunk_frame(std::span<const std::int16_t> samples, std::string_view context) {
    return json{{"type", "chunk"},   {"data", base64_encode(pcm_to_bytes(samples))},
                {"done", false},     {"status_code", 206},
                {"step_time", 12.5}, {"context_id", context}}
        .dump();
}

std::string done_frame(std::string_view context) {
    return json{{"type", "done"}, {"done", true}, {"status_code", 200}, {"context_id", context}}
        .dump();
}

// A status or message the script does not give is left out of the frame altogether, not sent as
// null.
std::string error_frame(const CartesiaAnswer& answer, std::string_view context) {
    json frame{{"type", "error"}, {"done", true}, {"context_id", context}};
    if (answer.status)
        frame["status_code"] = *answer.status;
    if (answer.message)
        frame["error"] = *answer.message;
    return frame.dump();
}

// An error that belongs to no context.
std::string service_error(unsigned status, std::string_view message) {
    return json{{"type", "error"}, {"status_code", status}, {"error", message}}.dump();
}

// Runs all the checks even after one fails, so that a single connection reports each mismatch.
bool handshake_ok(State& state, const Request& handshake) {
    bool ok = true;
    if (handshake.path() != "/tts/websocket") {
        problem(state, "unexpected path " + handshake.path());
        ok = false;
    }
    if (handshake.query() != QueryPairs{{"cartesia_version", "2025-04-16"}}) {
        problem(state, "unexpected query in " + handshake.target);
        ok = false;
    }
    if (handshake.headers.get("X-API-Key") != state.script.api_key) {
        problem(state, "missing or wrong X-API-Key header");
        ok = false;
    }
    return ok;
}

// Checks one request; returns it as seen, or nothing when it is unusable.
std::optional<CartesiaRequestSeen> check_request(State& state, const std::string& raw) {
    auto message = ordered_json::parse(raw, nullptr, false);
    if (!message.is_object()) {
        problem(state, "request is not a JSON object: " + raw);
        return std::nullopt;
    }
    // Parsing and dumping again drops optional whitespace, so {"a": 1} comes back as {"a":1} and
    // differs from what was sent. The request is still served.
    if (message.dump() != raw)
        problem(state, "request is not compact JSON");
    const std::vector<std::string> order{"model_id",          "transcript",    "voice",
                                         "context_id",        "output_format", "language",
                                         "generation_config", "continue"};
    // Must return here: the lookups below count on every key being present. On a missing key,
    // operator[] would insert a null and could invalidate the voice reference.
    if (keys_of(message) != order) {
        problem(state, "unexpected keys or key order: " + raw);
        return std::nullopt;
    }
    if (message["model_id"] != "sonic-3.6")
        problem(state, "unexpected model_id");
    const auto& voice = message["voice"];
    // The order of these tests matters: voice is const, so its members may be looked up only once
    // the keys are known to exist.
    if (!voice.is_object() || keys_of(voice) != std::vector<std::string>{"mode", "id"} ||
        voice["mode"] != "id" || !voice["id"].is_string() ||
        voice["id"].get<std::string>().empty()) {
        problem(state, "unexpected voice: " + voice.dump());
        return std::nullopt;
    }
    // Compared as text, so the order of the keys inside output_format counts too.
    if (message["output_format"].dump() !=
        R"({"container":"raw","encoding":"pcm_s16le","sample_rate":24000})")
        problem(state, "unexpected output_format");
    if (!message["language"].is_string() || message["language"].get<std::string>().empty())
        problem(state, "missing language");
    const auto& generation = message["generation_config"];
    if (!generation.is_object() || !generation.contains("speed") ||
        !generation["speed"].is_number())
        problem(state, "generation_config lacks a numeric speed");
    if (!message["transcript"].is_string() || !message["context_id"].is_string() ||
        !message["continue"].is_boolean()) {
        problem(state, "transcript, context_id or continue of the wrong type");
        return std::nullopt;
    }
    auto context = message["context_id"].get<std::string>();
    if (!is_context_id(context))
        problem(state, "malformed context_id " + context);
    return CartesiaRequestSeen{.raw = raw,
                               .context_id = context,
                               .transcript = message["transcript"].get<std::string>(),
                               .voice_id = voice["id"].get<std::string>(),
                               .continues = message["continue"].get<bool>(),
                               .arrived = std::chrono::steady_clock::now()};
}

std::vector<std::vector<std::int16_t>> chunks_of(std::vector<std::int16_t> samples,
                                                 std::chrono::milliseconds chunk_ms) {
    // Samples per chunk: 100 ms gives 100 * 24000 / 1000 = 2400. The minimum of 2 keeps a zero
    // duration from producing a step of 0, with which the loop below would never advance.
    auto size = std::max<std::size_t>(static_cast<std::size_t>(chunk_ms.count()) * rate / 1000, 2);
    std::vector<std::vector<std::int16_t>> chunks;
    for (std::size_t at = 0; at < samples.size(); at += size) {
        // The last chunk may be shorter: 5000 samples in steps of 2400 give 2400, 2400 and 200.
        auto end = std::min(samples.size(), at + size);
        chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// Lets a scripted raw frame carry the id of the request it answers, which the script cannot know
// beforehand.
std::string with_context(std::string frame, std::string_view context) {
    constexpr std::string_view marker = "{context}";
    for (auto at = frame.find(marker); at != std::string::npos; at = frame.find(marker, at))
        frame.replace(at, marker.size(), context);
    return frame;
}

// Answers one request. False when the connection is to end.
Task<bool> answer(std::shared_ptr<State> state, WsPeer& peer, CartesiaAnswer reply,
                  CartesiaRequestSeen request) {
    const auto& script = state->script;
    // Refers into this coroutine's own copy of the request, so it stays valid across the
    // suspensions below.
    const auto& context = request.context_id;
    using Kind = CartesiaAnswer::Kind;
    // These frames go out ahead of the answer, whatever its kind, and under an id that is not
    // taken from the request.
    if (script.foreign_chatter) {
        auto other = chunks_of(CartesiaSimulator::tone("another context"), script.chunk_ms);
        co_await peer.send_text(chunk_frame(other.front(), "zmv-0000000000000000-ffffffff"));
        co_await peer.send_text(done_frame("zmv-0000000000000000-ffffffff"));
    }
    switch (reply.kind) {
    case Kind::Raw:
        // Send results are ignored here; if the connection is gone, the next receive in serve
        // returns nothing and ends the loop.
        for (auto& frame : reply.frames)
            co_await peer.send_text(with_context(frame, context));
        co_return true;
    case Kind::Error:
        co_await sleep_for(script.first_chunk_delay);
        co_return co_await peer.send_text(error_frame(reply, context));
    case Kind::Close:
        co_await peer.close(1000, "bye");
        co_return false;
    case Kind::CloseAndDrop:
        co_await peer.close_and_drop(1000, "bye");
        co_return false;
    case Kind::Speak:
    case Kind::ErrorAfterFirstChunk:
    case Kind::Unfinished:
        break;
    }
    // The three kinds that reach this point share the audio and differ only in what follows a
    // chunk.
    auto chunks = chunks_of(CartesiaSimulator::tone(request.transcript), script.chunk_ms);
    co_await sleep_for(script.first_chunk_delay);
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        if (index > 0)
            co_await sleep_for(script.chunk_interval);
        bool sent = co_await peer.send_text(chunk_frame(chunks[index], context));
        if (!sent)
            co_return false;
        // Tested inside the loop, so the error follows the first chunk and the rest of the audio
        // is not sent.
        if (reply.kind == Kind::ErrorAfterFirstChunk)
            co_return co_await peer.send_text(error_frame(reply, context));
    }
    // A request with "continue" set gets its audio but no "done", as more text for the context may
    // follow. Unfinished never gets one.
    if (reply.kind == Kind::Speak && !request.continues)
        co_return co_await peer.send_text(done_frame(context));
    co_return true;
}

Task<void> serve(std::shared_ptr<State> state, WsPeer& peer) {
    if (!handshake_ok(*state, peer.handshake())) {
        co_await peer.send_text(service_error(401, "Invalid API key"));
        co_return;
    }
    // Belongs to this connection alone, whereas served is taken from the request list that all
    // connections share.
    std::set<std::string> finished; // contexts that got their "done"
    std::size_t served = 0;
    for (;;) {
        auto frame = co_await peer.receive();
        if (!frame)
            co_return;
        if (frame->kind != WsFrame::Kind::Text) {
            problem(*state, "binary frame from the client");
            continue;
        }
        auto request = check_request(*state, frame->data);
        if (!request) {
            co_await peer.send_text(service_error(400, "invalid request"));
            continue;
        }
        if (finished.contains(request->context_id))
            problem(*state, "context " + request->context_id + " used again after its done");
        CartesiaAnswer reply;
        {
            // The lock ends with this block, so it is not held while the coroutine is suspended in
            // answer, nor when problem takes it.
            std::lock_guard lock(state->mutex);
            state->requests.push_back(*request);
            served = state->requests.size();
        }
        // served counts from 1, so the first usable request takes answers[0]. With two answers
        // scripted, the third request keeps the default-constructed reply. A new connection
        // carries on the count and does not start the script again.
        if (served <= state->script.answers.size())
            reply = state->script.answers[served - 1];
        // Has to match the condition under which answer sends the "done" frame.
        if (reply.kind == CartesiaAnswer::Kind::Speak && !request->continues)
            finished.insert(request->context_id);
        bool open = co_await answer(state, peer, std::move(reply), std::move(*request));
        if (!open)
            co_return;
    }
}

} // namespace

// The handler copies m_state, so m_state must be initialised before m_server. Each serve coroutine
// then holds its own share of the state.
CartesiaSimulator::CartesiaSimulator(CartesiaScript script, const TestCertificates* tls)
    : m_state(make_state(std::move(script))),
      m_server(
          ServerOptions{.http = {},
                        .websocket = [state = m_state](WsPeer& peer) { return serve(state, peer); },
                        .tls = tls,
                        .thread_name = "mock-cartesia"}) {}

std::vector<CartesiaRequestSeen> CartesiaSimulator::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::vector<std::string> CartesiaSimulator::problems() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->problems;
}

// answer cuts this same audio into chunks, so the decoded chunks of a fully spoken request, joined
// in order, equal tone(transcript).
std::vector<std::int16_t> CartesiaSimulator::tone(std::string_view transcript) {
    return FakeTts::render(transcript, rate);
}

} // namespace parlox::mockcloud
