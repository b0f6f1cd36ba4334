#include "parlox/mockcloud/mt_service.hpp"

#include "parlox/util/charset.hpp"

#include <stdexcept>

namespace parlox::mockcloud {

namespace {

constexpr std::string_view html_page =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
    "<body><h1>502 Bad Gateway</h1></body></html>";

} // namespace

std::string encode_text(std::string_view utf8, const std::string& charset) {
    auto encoded = encode_charset(utf8, charset);
    if (!encoded)
        throw std::runtime_error("the text does not fit the charset " + charset);
    return *encoded;
}

MtRefusal refuse(unsigned status, std::string body, std::string problem) {
    return MtRefusal{.reply = Reply::json(std::move(body), status), .problem = std::move(problem)};
}

std::optional<std::string> authorization_after(const Request& request, std::string_view scheme) {
    auto value = request.headers.get("Authorization");
    if (!value || !value->starts_with(scheme))
        return std::nullopt;
    return std::string(value->substr(scheme.size()));
}

bool carries_key(std::string_view received, std::string_view key) {
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    return received == key;
}

MtService::MtService(std::unique_ptr<MtProtocol> protocol, MtServiceScript script)
    : m_protocol(std::move(protocol)), m_script(std::move(script)) {
    ServerOptions options;
    options.http = [this](const Request& request) {
        return handle(request);
    };
    options.tls = m_script.tls;
    m_server = std::make_unique<MockServer>(std::move(options));
}

MtService::~MtService() = default;

std::string MtService::base_url() const {
    auto url = m_server->http_url("/");
    url.pop_back();
    return url;
}

void MtService::fail_next(MtFailure failure) {
    Reply reply;
    switch (failure) {
    case MtFailure::NotJson:
        reply = encoded(200, html_page, "text/html");
        break;
    case MtFailure::EmptyList:
        reply = encoded(200, m_protocol->empty_list_answer(), "application/json");
        break;
    case MtFailure::MissingList:
        reply = encoded(200, m_protocol->missing_list_answer(), "application/json");
        break;
    case MtFailure::BlankText:
        reply = encoded(200, m_protocol->answer(MtCall{}, "   "), "application/json");
        break;
    case MtFailure::CloseWithoutReply:
        reply.fault = Fault::CloseWithoutReply;
        break;
    case MtFailure::CloseMidBody:
        reply = encoded(200, m_protocol->answer(MtCall{}, "a translation cut short"),
                        "application/json");
        reply.fault = Fault::CloseMidBody;
        break;
    }
    reply_next(std::move(reply));
}

void MtService::reject_next(unsigned status, std::string body, std::string content_type) {
    reply_next(encoded(status, body, content_type));
}

void MtService::reply_next(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(reply));
}

std::vector<Request> MtService::requests() const {
    return m_server->requests();
}

std::vector<std::string> MtService::problems() const {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

Reply MtService::handle(const Request& request) {
    auto call = m_protocol->read(request, m_script.api_key);
    std::lock_guard lock(m_mutex);
    if (!call) {
        if (!call.error().problem.empty())
            m_problems.push_back(call.error().problem);
        auto refusal = std::move(call.error().reply);
        return encoded(refusal.status, refusal.body,
                       refusal.headers.get("Content-Type").value_or("application/json"));
    }
    if (!m_queued.empty()) {
        auto reply = std::move(m_queued.front());
        m_queued.erase(m_queued.begin());
        return reply;
    }
    auto known = m_script.translations.find(call->text);
    std::string translation = known != m_script.translations.end()
                                  ? known->second
                                  : "[" + call->target + "] " + call->text;
    return encoded(200, m_protocol->answer(*call, translation), "application/json");
}

Reply MtService::encoded(unsigned status, std::string_view body,
                         std::string_view content_type) const {
    Reply reply;
    reply.status = status;
    if (m_script.charset.empty()) {
        reply.body = std::string(body);
        reply.headers.set("Content-Type", std::string(content_type));
    } else {
        reply.body = encode_text(body, m_script.charset);
        reply.headers.set("Content-Type",
                          std::string(content_type) + "; charset=" + m_script.charset);
    }
    return reply;
}

} // namespace parlox::mockcloud
