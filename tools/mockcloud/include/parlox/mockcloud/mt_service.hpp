#pragma once

#include "parlox/mockcloud/server.hpp"

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mockcloud {

// What a simulated translation service knows.
struct MtServiceScript {
    // The only key it accepts; any other is refused the way the vendor refuses it.
    std::string api_key = "test-key";
    // Translations by source text. A text not listed comes back as "[<target>] <text>",
    // so placeholders in it survive; but a text that is a listed one with some of its words
    // replaced by placeholders ("⟦0⟧") is translated with the placeholders where the
    // translation has those words.
    std::map<std::string, std::string, std::less<>> translations;
    // Translations given only when asked for one target language, keyed by that language as
    // the vendor names it ("English"); looked at before `translations`.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>
        translations_into;
    // How the translations put a word of the listed texts ("直播间" → "live stream"); a
    // word not named here is looked for in the translation as it is ("OBS").
    std::map<std::string, std::string, std::less<>> terms;
    // Answers are encoded in this charset and labelled with it ("gbk", "iso-8859-1");
    // empty: UTF-8 without a label.
    std::string charset;
    // Serve TLS with these certificates.
    const TestCertificates* tls = nullptr;
};

// Answers shaped like the vendor's that hold no usable translation, or no answer at all.
enum class MtFailure {
    NotJson,           // 200 with an HTML page
    EmptyList,         // 200 with an empty list of translations
    MissingList,       // 200 with a JSON object that lacks the list
    BlankText,         // 200 with a translation of nothing but spaces
    CloseWithoutReply, // the connection is cut instead of an answer
    CloseMidBody,      // half of a 200 answer, then the connection is cut
};

// One request as the service understood it.
struct MtCall {
    std::string model; // empty where the endpoint has one model
    std::string text;
    std::string source; // empty where the service detects it
    std::string target;
};

// A refused request: the service's own error reply, and for the tests what the client got
// wrong (empty when the request was well-formed but not allowed, e.g. a wrong key).
struct MtRefusal {
    Reply reply;
    std::string problem;
};

// How one vendor reads a request and words its answers.
class MtProtocol {
public:
    virtual ~MtProtocol() = default;

    virtual std::expected<MtCall, MtRefusal> read(const Request& request,
                                                  std::string_view api_key) const = 0;
    // A 200 body carrying the translation.
    virtual std::string answer(const MtCall& call, std::string_view translation) const = 0;
    virtual std::string empty_list_answer() const = 0;
    virtual std::string missing_list_answer() const = 0;
    // How long the service thinks before answering a call from its script.
    virtual std::chrono::milliseconds answer_delay(const MtCall&) const { return {}; }
};

// A translation service on 127.0.0.1 speaking one vendor's protocol, for tests and the
// offline demo. Answers every well-formed request from its script unless told to fail.
class MtService {
public:
    MtService(std::unique_ptr<MtProtocol> protocol, MtServiceScript script);
    virtual ~MtService();

    MtService(const MtService&) = delete;
    MtService& operator=(const MtService&) = delete;

    // "http://127.0.0.1:<port>" (https with TLS): what the client's base URL is set to.
    std::string base_url() const;

    // The next well-formed request fails this way; queued failures are used in order.
    void fail_next(MtFailure failure);
    // The next well-formed request is answered with this status and body (encoded in the
    // script's charset).
    void reject_next(unsigned status, std::string body,
                     std::string content_type = "application/json");
    // The next well-formed request is answered with exactly this reply.
    void reply_next(Reply reply);

    // Every request, in arrival order.
    std::vector<Request> requests() const;
    // What was wrong with malformed requests; empty while the client behaves.
    std::vector<std::string> problems() const;

private:
    Reply handle(const Request& request);
    Reply encoded(unsigned status, std::string_view body, std::string_view content_type) const;

    std::unique_ptr<MtProtocol> m_protocol;
    MtServiceScript m_script;
    mutable std::mutex m_mutex;
    std::vector<Reply> m_queued;
    std::vector<std::string> m_problems;
    std::unique_ptr<MockServer> m_server; // last: stops before the rest goes
};

// Helpers for the vendors' protocols.

// A JSON error reply, and what the client got wrong (empty: nothing, e.g. a wrong key).
MtRefusal refuse(unsigned status, std::string body, std::string problem = {});
// What follows `scheme` in the Authorization header; nothing when the header is missing or
// has another form.
std::optional<std::string> authorization_after(const Request& request, std::string_view scheme);
// Whether credentials as received carry the key. HTTP drops white space at the end of a
// field value, so a key's trailing white space never arrives.
bool carries_key(std::string_view received, std::string_view key);

// Re-encodes UTF-8 text in a charset that the system knows; throws std::runtime_error when the
// text does not fit the charset.
std::string encode_text(std::string_view utf8, const std::string& charset);

} // namespace parlox::mockcloud
