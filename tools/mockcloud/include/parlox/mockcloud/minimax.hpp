#pragma once

#include "parlox/mockcloud/minimax_account.hpp"
#include "parlox/mockcloud/server.hpp"
#include "parlox/util/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace parlox::mockcloud {

// How the MiniMax simulator answers one "task_continue".
struct MiniMaxAnswer {
    enum class Kind {
        Speak,                       // the text's tone in several chunks, the last one final
        FailAfterFirstChunk,         // one chunk, then a base_resp error
        CloseAfterFirstChunk,        // one chunk, then the closing handshake
        CloseAndDropAfterFirstChunk, // one chunk, a close frame, and the connection is cut
        DropAfterFirstChunk,         // one chunk, then the TCP connection is cut
        Silence,                     // nothing: the request never finishes
        Raw,                         // the frames below, verbatim
    };

    Kind kind = Kind::Speak;
    std::int64_t code = 1002; // FailAfterFirstChunk
    std::string message = "rate limit exceeded";
    std::vector<std::string> frames; // Raw

    static MiniMaxAnswer speak() { return {}; }
    static MiniMaxAnswer fail_after_first_chunk(std::int64_t code, std::string message) {
        return {Kind::FailAfterFirstChunk, code, std::move(message), {}};
    }
    static MiniMaxAnswer raw(std::vector<std::string> frames) {
        return {Kind::Raw, 0, {}, std::move(frames)};
    }
    static MiniMaxAnswer of(Kind kind) { return {kind, 1002, "rate limit exceeded", {}}; }
};

struct MiniMaxScript {
    // The key the client must present as "Authorization: Bearer <key>".
    std::string api_key = "mock-minimax-key";
    // The GroupId the address must carry; empty: none expected.
    std::string group_id;

    // What follows the opening handshake.
    enum class Greeting {
        Connected,     // {"event":"connected_success",...}
        DataPrefixed,  // the same, framed as "data: {...}"
        BaseRespError, // a base_resp error (greeting_code / greeting_message), then close
        Silence,       // nothing at all
    };
    Greeting greeting = Greeting::Connected;
    std::int64_t greeting_code = 1004;
    std::string greeting_message = "authorized failed";

    // How "task_start" is answered.
    enum class TaskStart { Started, TaskFailed, Silence };
    TaskStart task_start = TaskStart::Started;

    // One answer per "task_continue", in order; later ones are spoken.
    std::vector<MiniMaxAnswer> answers;

    // Pace: the first chunk of a request after first_chunk_delay, then one every
    // chunk_interval, each carrying chunk_ms of audio.
    std::chrono::milliseconds first_chunk_delay{40};
    std::chrono::milliseconds chunk_interval{15};
    std::chrono::milliseconds chunk_ms{100};

    // The voices the account lists before anything is cloned.
    std::vector<MiniMaxAccountVoice> account_voices = MiniMaxAccount::default_voices();

    // Speaks a text as mono samples at 24000 Hz; a failure is answered with a base_resp
    // error carrying its text. Empty: the text's tone (MiniMaxSimulator::tone).
    std::function<Result<std::vector<std::int16_t>>(std::string_view text)> voice;
};

// What the simulator saw of one synthesis task.
struct MiniMaxTaskSeen {
    std::string task_start; // the raw message
    std::vector<std::string> texts;
    bool finished = false; // "task_finish" arrived
};

// The MiniMax speech WebSocket on 127.0.0.1 (plain, or TLS with the given certificates).
// It checks the handshake and every message against the protocol, records what it saw,
// and speaks each text through the script's voice, by default as a tone whose pitch depends
// on the text (24000 Hz, mono). Any protocol fault it finds is listed in problems() and
// answered as the service would. The same port serves the account's voice API over HTTP
// (see MiniMaxAccount), the way the desktop reaches it beside a configured speech endpoint.
class MiniMaxSimulator {
public:
    explicit MiniMaxSimulator(MiniMaxScript script = {}, const TestCertificates* tls = nullptr);

    // "ws://127.0.0.1:<port>" (wss with TLS): the base address a client appends its path to.
    std::string url() const { return m_server.ws_url(""); }
    // "http://127.0.0.1:<port>" (https with TLS): the voice account's base address.
    std::string account_url() const { return m_server.http_url(""); }
    // "127.0.0.1:<port>", for a client that is given a host.
    std::string host() const;
    const std::string& api_key() const { return m_state->script.api_key; }

    std::vector<MiniMaxTaskSeen> tasks() const;
    std::vector<std::string> problems() const;
    std::size_t connections() const { return m_server.websocket_sessions().size(); }
    MiniMaxAccount& account() { return *m_account; }

    // The audio spoken for a text.
    static std::vector<std::int16_t> tone(std::string_view text);

    struct State {
        MiniMaxScript script;
        mutable std::mutex mutex;
        std::vector<MiniMaxTaskSeen> tasks;
        std::vector<std::string> problems;
        std::size_t answered = 0;
    };

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<MiniMaxAccount> m_account;
    MockServer m_server;
};

} // namespace parlox::mockcloud
