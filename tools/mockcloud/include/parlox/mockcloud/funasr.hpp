#pragma once

#include "parlox/mockcloud/certificates.hpp"
#include "parlox/mockcloud/server.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A local stand-in for DashScope's FunASR real-time recognition (the duplex task protocol
// on "/api-ws/v1/inference"). It checks what the client sends and replays a script of
// results as the client's audio arrives.

namespace parlox::mockcloud {

// One scripted action, taken once the connection has carried `after_audio_bytes` bytes of
// audio since "run-task" (steps are taken in list order).
struct FunAsrStep {
    enum class Kind {
        Result,     // a "result-generated" event
        TaskFailed, // a "task-failed" event
        Finished,   // a "task-finished" event, unasked
        Raw,        // `text` sent as it is
        Close,      // a close frame; nothing more is sent or read
        Drop,       // the TCP connection is cut
    };

    Kind kind = Kind::Result;
    std::uint64_t after_audio_bytes = 0;
    std::string text;
    bool sentence_end = false;
    // Result: "end_time", where the sentence's audio ends; none: null.
    std::optional<std::uint64_t> end_ms;
    // TaskFailed: "error_code" as JSON text ("\"InvalidParameter\"", "40000"); empty: no
    // such key.
    std::string error_code;
    std::string error_message;

    // A hypothesis of the sentence so far, or the sentence's final text.
    static FunAsrStep partial(std::uint64_t after_audio_bytes, std::string text);
    static FunAsrStep sentence(std::uint64_t after_audio_bytes, std::string text,
                               std::optional<std::uint64_t> end_ms = std::nullopt);
    static FunAsrStep failed(std::uint64_t after_audio_bytes, std::string error_code,
                             std::string error_message);
    static FunAsrStep finished(std::uint64_t after_audio_bytes);
    static FunAsrStep raw(std::uint64_t after_audio_bytes, std::string text);
    static FunAsrStep close(std::uint64_t after_audio_bytes);
    static FunAsrStep drop(std::uint64_t after_audio_bytes);
};

// One sentence of speech: its text and how much 16 kHz mono audio it takes.
struct FunAsrSentence {
    std::string text;
    std::uint64_t duration_ms = 0;
};

struct FunAsrScript {
    // The answer to "run-task".
    enum class Start { Started, Failed, Silent, Close };
    // The answer to "finish-task", given once the steps not yet taken are dealt with.
    enum class Finish { Finished, Failed, Silent, Close };
    // What "finish-task" does with the steps not yet taken: takes them all, or, as a
    // service that knows only the audio it received, ends the sentence being spoken with
    // the share of its text that its audio so far carries and drops the rest.
    enum class Rest { Taken, Unheard };

    std::vector<FunAsrStep> steps;
    // Steps for a task whose first language hint is the key, instead of `steps`.
    std::map<std::string, std::vector<FunAsrStep>, std::less<>> steps_by_language;
    Start start = Start::Started;
    Finish finish = Finish::Finished;
    Rest rest = Rest::Taken;
    // The "task-failed" of Start::Failed and Finish::Failed.
    std::string failure_code = "\"InvalidParameter\"";
    std::string failure_message = "simulated failure";
    // The key the client must present; empty: any non-blank key.
    std::string api_key;

    // The steps of sentences spoken one after another: for each, its hypotheses as its
    // audio arrives (`hypotheses_of` a quarter of its audio apart unless told otherwise;
    // one of them revised), and its end, with where its audio ends, once all of its audio
    // has arrived.
    static std::vector<FunAsrStep> steps_of(const std::vector<FunAsrSentence>& sentences,
                                            std::uint64_t hypothesis_every_ms = 0);
    static FunAsrScript from_sentences(const std::vector<FunAsrSentence>& sentences);
};

// What one client connection sent.
struct FunAsrConnection {
    Request handshake;
    std::vector<std::string> commands;       // every text message, as sent
    std::vector<std::size_t> audio_messages; // size of each binary message
    std::uint64_t audio_bytes = 0;
    bool ended = false; // the simulator is done with the connection
};

// Serves on 127.0.0.1 (TLS when certificates are given) from construction until
// destruction; each connection replays the same script. Thread-safe.
class FunAsrSimulator {
public:
    explicit FunAsrSimulator(FunAsrScript script, const TestCertificates* tls = nullptr);
    explicit FunAsrSimulator(const std::vector<FunAsrSentence>& sentences,
                             const TestCertificates* tls = nullptr);
    ~FunAsrSimulator();

    FunAsrSimulator(const FunAsrSimulator&) = delete;
    FunAsrSimulator& operator=(const FunAsrSimulator&) = delete;

    // "ws://127.0.0.1:<port>" (wss with TLS), for the client's base address.
    std::string base_url() const;
    std::vector<FunAsrConnection> connections() const;
    // Every way a client broke the protocol (path, Authorization, commands, audio frame
    // sizes); the simulator answers such a client with "task-failed".
    std::vector<std::string> problems() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<MockServer> m_server;
};

} // namespace parlox::mockcloud
