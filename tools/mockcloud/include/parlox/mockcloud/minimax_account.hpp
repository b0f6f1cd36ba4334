#pragma once

#include "parlox/mockcloud/server.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mockcloud {

// One way the account answers a request instead of normally.
struct MiniMaxAccountFault {
    enum class Kind {
        Status,        // 200 with a base_resp error (code, message)
        Sensitive,     // a clone answered with "input_sensitive": true
        MissingFileId, // an upload answered without its file id
        Http,          // this status with the body, verbatim
        Drop,          // the connection is cut instead of an answer
        CutBody,       // half of the normal answer, then the connection is cut
        Slow,          // the normal answer after the delay
    };

    Kind kind = Kind::Status;
    std::int64_t code = 0;
    std::string message;
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};

    static MiniMaxAccountFault status_code(std::int64_t code, std::string message) {
        return {Kind::Status, code, std::move(message), 200, {}, {}};
    }
    static MiniMaxAccountFault http(unsigned status, std::string body) {
        return {Kind::Http, 0, {}, status, std::move(body), {}};
    }
    static MiniMaxAccountFault slow(std::chrono::milliseconds delay) {
        return {Kind::Slow, 0, {}, 200, {}, delay};
    }
    static MiniMaxAccountFault of(Kind kind) { return {kind, 0, {}, 200, {}, {}}; }
};

// A voice the account lists.
struct MiniMaxAccountVoice {
    std::string voice_id;
    std::string name;
    std::string group; // "system_voice", "voice_cloning" or "voice_generation"
};

// An accepted upload.
struct MiniMaxUpload {
    std::int64_t file_id = 0;
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

// MiniMax's voice account over HTTP: "POST /v1/get_voice", "POST /v1/files/upload"
// (multipart, purpose "voice_clone") and "POST /v1/voice_clone", each with
// "Authorization: Bearer <key>" and answered with a "base_resp". Checks every request
// against the protocol, records what it saw and keeps the voices it cloned. Faults are
// queued per path and used in order.
//
// Threading: handle() runs on a server thread; everything else may be called from any
// thread.
class MiniMaxAccount {
public:
    explicit MiniMaxAccount(std::string api_key, std::vector<MiniMaxAccountVoice> voices = {});

    Reply handle(const Request& request);

    void fail_next(std::string_view path, MiniMaxAccountFault fault);

    // Requests by path, in arrival order.
    std::vector<Request> requests(std::string_view path) const;
    std::vector<MiniMaxUpload> uploads() const;
    // The voices the account lists now, cloned ones included.
    std::vector<MiniMaxAccountVoice> voices() const;
    // What was wrong with the requests; empty while the client behaves.
    std::vector<std::string> problems() const;

    // The voices a new simulator starts with.
    static std::vector<MiniMaxAccountVoice> default_voices();

private:
    Reply list(const Request& request);
    Reply upload(const Request& request);
    Reply clone(const Request& request);
    void problem(std::string text);

    const std::string m_api_key;
    mutable std::mutex m_mutex;
    std::vector<MiniMaxAccountVoice> m_voices;
    std::map<std::string, std::deque<MiniMaxAccountFault>, std::less<>> m_faults;
    std::vector<Request> m_requests;
    std::vector<MiniMaxUpload> m_uploads;
    std::vector<std::string> m_problems;
    std::int64_t m_next_file_id = 3'000'000'001;
};

} // namespace parlox::mockcloud
