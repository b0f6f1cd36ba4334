#pragma once

#include "parlox/mockcloud/certificates.hpp"
#include "parlox/mockcloud/server.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A local stand-in for Soniox real-time recognition ("/transcribe-websocket"). It checks
// the handshake and the configuration message and replays a script of token responses as
// the client's audio arrives.

namespace parlox::mockcloud {

// One token of a scripted response.
struct SonioxScriptToken {
    std::string text;
    bool is_final = false;
    // Marks the token as translated text ("translation_status": "translation"); other
    // tokens carry "original".
    bool translation = false;
    // "end_ms", where the token's audio ends; none: the key is left out.
    std::optional<std::uint64_t> end_ms;
};

// One scripted action, taken once `after_audio_bytes` bytes of audio have arrived (steps
// are taken in list order).
struct SonioxStep {
    enum class Kind {
        Tokens,       // a response with these tokens
        Error,        // a response with "error_code" (and "error_message" when given)
        Raw,          // `text` sent as it is
        Close,        // a close frame; nothing more is sent or read
        CloseAndDrop, // a close frame, then the TCP connection is cut without waiting
        Drop,         // the TCP connection is cut
    };

    Kind kind = Kind::Tokens;
    std::uint64_t after_audio_bytes = 0;
    std::vector<SonioxScriptToken> tokens;
    std::uint16_t error_code = 0;
    std::optional<std::string> error_message;
    std::string text;

    static SonioxStep respond(std::uint64_t after_audio_bytes,
                              std::vector<SonioxScriptToken> tokens);
    static SonioxStep error(std::uint64_t after_audio_bytes, std::uint16_t code,
                            std::optional<std::string> message);
    static SonioxStep raw(std::uint64_t after_audio_bytes, std::string text);
    static SonioxStep close(std::uint64_t after_audio_bytes);
    static SonioxStep close_and_drop(std::uint64_t after_audio_bytes);
    static SonioxStep drop(std::uint64_t after_audio_bytes);
};

// One sentence of speech: its text, the translation the stream gives for it (none: no
// translation tokens), and how much 16 kHz mono audio it takes.
struct SonioxSentence {
    std::string text;
    std::optional<std::string> translation;
    std::uint64_t duration_ms = 0;
};

struct SonioxScript {
    // The answer to the end of audio (an empty binary message), given after every step
    // not yet taken.
    enum class Finish { Finished, Silent, Close };

    std::vector<SonioxStep> steps;
    Finish finish = Finish::Finished;
    // The key the client must present; empty: any non-blank key.
    std::string api_key;

    // For each sentence, its hypotheses as provisional tokens while its audio arrives
    // (`hypotheses_of` a quarter of its audio apart; one of them revised); once all of its
    // audio has arrived, the final text ending where its audio ends, the final translation
    // tokens and a final "<end>".
    static SonioxScript from_sentences(const std::vector<SonioxSentence>& sentences);
};

// What one client connection sent.
struct SonioxConnection {
    Request handshake;
    std::string first_message;               // the configuration, as sent
    std::vector<std::size_t> audio_messages; // size of each non-empty binary message
    std::uint64_t audio_bytes = 0;
    bool end_of_audio = false; // the empty binary message arrived
    bool ended = false;        // the simulator is done with the connection
};

// Serves on 127.0.0.1 (TLS when certificates are given) from construction until
// destruction; each connection replays the same script. Thread-safe.
class SonioxSimulator {
public:
    explicit SonioxSimulator(SonioxScript script, const TestCertificates* tls = nullptr);
    explicit SonioxSimulator(const std::vector<SonioxSentence>& sentences,
                             const TestCertificates* tls = nullptr);
    ~SonioxSimulator();

    SonioxSimulator(const SonioxSimulator&) = delete;
    SonioxSimulator& operator=(const SonioxSimulator&) = delete;

    // "ws://127.0.0.1:<port>" (wss with TLS), for the client's base address.
    std::string base_url() const;
    std::vector<SonioxConnection> connections() const;
    // Every way a client broke the protocol (path, Authorization, configuration message,
    // audio before it); the simulator answers such a client with an error response.
    std::vector<std::string> problems() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<MockServer> m_server;
};

} // namespace parlox::mockcloud
