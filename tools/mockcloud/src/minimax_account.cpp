/*
 * Answers the voice listing, file upload and voice cloning calls of an account held in memory.
 * handle logs the request, checks the method and key, and then routes by path, while faults queued
 * by fail_next either replace the normal answer or alter it. The three calls build on each other:
 * clone needs a file_id that upload handed out, and the voice it adds appears in later lists.
 * m_mutex guards the shared data, and problem and the getters lock it themselves, so they must be
 * called without it.
 */
#include "parlox/mockcloud/minimax_account.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace parlox::mockcloud {

namespace {

using json = nlohmann::json;

constexpr std::string_view list_path = "/v1/get_voice";
constexpr std::string_view upload_path = "/v1/files/upload";
constexpr std::string_view clone_path = "/v1/voice_clone";

json base_resp(std::int64_t code, std::string_view message) {
    return {{"status_code", code}, {"status_msg", message}};
}

Reply answer(json body) {
    body["base_resp"] = base_resp(0, "success");
    return Reply::json(body.dump());
}

Reply status_error(std::int64_t code, std::string_view message) {
    return Reply::json(json{{"base_resp", base_resp(code, message)}}.dump());
}

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string content_type;
    std::string data;
};

// The value of a Content-Disposition parameter such as name="file".
std::optional<std::string> disposition_parameter(std::string_view head, std::string_view key) {
    // The leading "; " keeps a search for name from matching inside filename. A head with ;
    // name="file"; filename="a.wav" gives file for one key and a.wav for the other.
    auto marker = std::string("; ") + std::string(key) + "=\"";
    auto at = head.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto start = at + marker.size();
    auto end = head.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(head.substr(start, end - start));
}

// Splits the body at its boundary; nothing when it is not well-formed.
std::optional<std::vector<FormPart>> parse_form(const Request& request) {
    auto content_type = request.headers.get("Content-Type").value_or("");
    constexpr std::string_view prefix = "multipart/form-data; boundary=";
    if (!content_type.starts_with(prefix))
        return std::nullopt;
    // The boundary runs to the end of the header value. With boundary abc the delimiter is --abc,
    // and the first head starts at 7, past those 5 characters and the line break.
    auto delimiter = "--" + std::string(content_type.substr(prefix.size()));
    std::string_view body = request.body;
    if (!body.starts_with(delimiter + "\r\n"))
        return std::nullopt;
    std::vector<FormPart> parts;
    std::size_t at = delimiter.size() + 2;
    for (;;) {
        auto head_end = body.find("\r\n\r\n", at);
        auto next = body.find("\r\n" + delimiter, at);
        // Each part needs a blank line after its head and a delimiter after its data. A blank line
        // found beyond the next delimiter belongs to a later part, so this one is malformed.
        if (head_end == std::string_view::npos || next == std::string_view::npos || head_end > next)
            return std::nullopt;
        auto head = body.substr(at, head_end - at);
        FormPart part;
        part.name = disposition_parameter(head, "name").value_or("");
        part.file_name = disposition_parameter(head, "filename");
        if (auto type = head.find("Content-Type: "); type != std::string_view::npos) {
            // The last header line has no line break, as head stops before the blank line.
            // line_end is then npos, and substr cuts the oversized length down to the rest of
            // head.
            auto line_end = head.find("\r\n", type);
            part.content_type = std::string(head.substr(type + 14, line_end - type - 14));
        }
        part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
        parts.push_back(std::move(part));
        // Moves past the line break and the delimiter. If only "--" and a line break remain, the
        // form is complete; a line break alone starts another part, and anything else is refused.
        at = next + 2 + delimiter.size();
        if (body.substr(at) == "--\r\n")
            return parts;
        if (!body.substr(at).starts_with("\r\n"))
            return std::nullopt;
        at += 2;
    }
}

// Gives the first part of that name, or null. The pointer is into parts, so the vector must
// outlive it.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
    auto found = std::ranges::find(parts, name, &FormPart::name);
    return found == parts.end() ? nullptr : &*found;
}

} // namespace

MiniMaxAccount::MiniMaxAccount(std::string api_key, std::vector<MiniMaxAccountVoice> voices)
    : m_api_key(std::move(api_key)), m_voices(std::move(voices)) {}

std::vector<MiniMaxAccountVoice> MiniMaxAccount::default_voices() {
    return {
        {"male-qn-qingse", "青涩青年音色", "system_voice"},
        {"Chinese (Mandarin)_Warm_Girl", "温暖少女", "system_voice"},
        {"English_Trustworthy_Man", "Trustworthy Man", "system_voice"},
    };
}

// Each path has its own queue, and a request takes one fault from the front. The path must equal
// request.path(), such as /v1/voice_clone.
void MiniMaxAccount::fail_next(std::string_view path, MiniMaxAccountFault fault) {
    std::lock_guard lock(m_mutex);
    auto queue = m_faults.find(path);
    if (queue == m_faults.end())
        queue = m_faults.emplace(std::string(path), std::deque<MiniMaxAccountFault>{}).first;
    queue->second.push_back(std::move(fault));
}

std::vector<Request> MiniMaxAccount::requests(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    std::vector<Request> seen;
    for (const auto& request : m_requests) {
        if (request.path() == path)
            seen.push_back(request);
    }
    return seen;
}

std::vector<MiniMaxUpload> MiniMaxAccount::uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

std::vector<MiniMaxAccountVoice> MiniMaxAccount::voices() const {
    std::lock_guard lock(m_mutex);
    return m_voices;
}

std::vector<std::string> MiniMaxAccount::problems() const {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

void MiniMaxAccount::problem(std::string text) {
    std::lock_guard lock(m_mutex);
    m_problems.push_back(std::move(text));
}

Reply MiniMaxAccount::handle(const Request& request) {
    std::optional<MiniMaxAccountFault> fault;
    {
        // The fault is taken together with the logging, before the checks, so a request with a
        // wrong method or key uses it up. The block ends the lock before problem and the handlers
        // take it again.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        auto queue = m_faults.find(request.path());
        if (queue != m_faults.end() && !queue->second.empty()) {
            fault = std::move(queue->second.front());
            queue->second.pop_front();
        }
    }
    if (request.method != "POST") {
        problem("unexpected method " + request.method + " for " + request.target);
        return Reply::text("method not allowed", 405);
    }
    if (request.headers.get("Authorization") != "Bearer " + m_api_key) {
        problem("missing or wrong Authorization header");
        return status_error(1004, "login fail: Please carry the API secret key");
    }

    using Kind = MiniMaxAccountFault::Kind;
    // Status, Http and Drop answer without running list, upload or clone, so the account stays as
    // it was.
    if (fault) {
        switch (fault->kind) {
        case Kind::Status:
            return status_error(fault->code, fault->message);
        case Kind::Http:
            return Reply::text(fault->body, fault->status, "text/html; charset=utf-8");
        case Kind::Drop: {
            Reply dropped;
            dropped.fault = Fault::CloseWithoutReply;
            return dropped;
        }
        default:
            break; // the others change the normal answer below
        }
    }

    Reply reply;
    if (request.path() == list_path) {
        reply = list(request);
    } else if (request.path() == upload_path) {
        // upload runs first, so a valid file is stored under a new file_id even though the altered
        // reply leaves the id out.
        reply = upload(request);
        if (fault && fault->kind == Kind::MissingFileId)
            reply = answer(json{{"file", {{"purpose", "voice_clone"}}}});
    } else if (request.path() == clone_path) {
        // A refused recording makes no voice.
        if (fault && fault->kind == Kind::Sensitive)
            reply = answer(json{{"input_sensitive", true}, {"input_sensitive_type", 1}});
        else
            reply = clone(request);
    } else {
        problem("unexpected path " + request.path());
        return Reply::text("not found", 404);
    }
    // The delay and the cut body are laid over the normal reply after its work is done: a
    // successful clone whose body is cut has still added its voice.
    if (fault && fault->kind == Kind::Slow)
        reply.delay = fault->delay;
    if (fault && fault->kind == Kind::CutBody)
        reply.fault = Fault::CloseMidBody;
    return reply;
}

Reply MiniMaxAccount::list(const Request& request) {
    if (request.body != R"({"voice_type":"all"})") {
        problem("unexpected get_voice body: " + request.body);
        return status_error(2013, "invalid params");
    }
    json groups{{"system_voice", json::array()},
                {"voice_cloning", json::array()},
                {"voice_generation", json::array()}};
    for (const auto& voice : voices()) {
        json entry{{"voice_id", voice.voice_id}, {"created_time", "1700000000"}};
        if (voice.group == "system_voice")
            entry["voice_name"] = voice.name;
        else
            entry["description"] = json::array({voice.name});
        // A group other than the three above gets a new key: operator[] adds null and push_back
        // turns that into an array.
        groups[voice.group].push_back(std::move(entry));
    }
    return answer(std::move(groups));
}

Reply MiniMaxAccount::upload(const Request& request) {
    auto parts = parse_form(request);
    if (!parts) {
        problem("malformed multipart body");
        return status_error(2013, "invalid params");
    }
    const auto* purpose = find_part(*parts, "purpose");
    const auto* file = find_part(*parts, "file");
    // A wrong purpose is only recorded and the upload goes on, while a missing file part refuses
    // it below.
    if (purpose == nullptr || purpose->data != "voice_clone" || purpose->file_name)
        problem("the purpose field is not \"voice_clone\"");
    if (file == nullptr || !file->file_name) {
        problem("no file part");
        return status_error(2013, "invalid params: file");
    }
    // The id stays 0 until the lock is held, so two uploads at once cannot get the same one.
    MiniMaxUpload upload{0, *file->file_name, file->content_type, file->data};
    {
        std::lock_guard lock(m_mutex);
        upload.file_id = m_next_file_id++;
        m_uploads.push_back(upload);
    }
    return answer(json{{"file",
                        {{"file_id", upload.file_id},
                         {"bytes", upload.bytes.size()},
                         {"created_at", 1700469398},
                         {"filename", upload.file_name},
                         {"purpose", "voice_clone"}}}});
}

Reply MiniMaxAccount::clone(const Request& request) {
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.dump() != request.body)
        problem("voice_clone body is not compact JSON with sorted keys: " + request.body);
    if (!body.is_object() || !body.contains("file_id") || !body["file_id"].is_number_integer() ||
        !body.contains("voice_id") || !body["voice_id"].is_string())
        return status_error(2013, "invalid params");
    auto file_id = body["file_id"].get<std::int64_t>();
    auto voice_id = body["voice_id"].get<std::string>();
    // The lock is held from here to the end, so no other request can take the same voice_id
    // between the check and the push_back. problem would lock again and must not be called below.
    std::lock_guard lock(m_mutex);
    if (std::ranges::none_of(m_uploads, [&](const auto& u) { return u.file_id == file_id; }))
        return status_error(2013, "invalid params: file_id not found");
    if (std::ranges::any_of(m_voices, [&](const auto& v) { return v.voice_id == voice_id; }))
        return status_error(2013, "invalid params: voice_id already exists");
    // The new voice has no name of its own, so its id doubles as one and list later returns it as
    // the description.
    m_voices.push_back({voice_id, voice_id, "voice_cloning"});
    return answer(json{{"input_sensitive", false},
                       {"input_sensitive_type", 0},
                       {"demo_audio", "https://example.com/demo/" + voice_id + ".mp3"}});
}

} // namespace parlox::mockcloud
