#include "parlox/mockcloud/mt_service.hpp"

#include "parlox/util/charset.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace parlox::mockcloud {

namespace {

constexpr std::string_view html_page =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
    "<body><h1>502 Bad Gateway</h1></body></html>";

constexpr std::string_view placeholder_open = "\u27E6";
constexpr std::string_view placeholder_close = "\u27E7";

// A text cut into what was said and the placeholders put in place of words.
struct Piece {
    bool placeholder = false;
    std::string_view text;
};

std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t literal = 0;
    for (auto at = text.find(placeholder_open); at != std::string_view::npos;
         at = text.find(placeholder_open, at + 1)) {
        auto digits = at + placeholder_open.size();
        auto end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digits || !text.substr(end).starts_with(placeholder_close))
            continue;
        end += placeholder_close.size();
        if (at > literal)
            pieces.push_back({false, text.substr(literal, at - literal)});
        pieces.push_back({true, text.substr(at, end - at)});
        literal = end;
        at = end - 1;
    }
    if (literal < text.size())
        pieces.push_back({false, text.substr(literal)});
    return pieces;
}

// Whether `source` reads as the pieces with some words in place of the placeholders; the
// words are appended to `words`, one for each placeholder.
bool match(std::span<const Piece> pieces, std::string_view source,
           std::vector<std::string_view>& words) {
    if (pieces.empty())
        return source.empty();
    const auto& piece = pieces.front();
    if (!piece.placeholder)
        return source.starts_with(piece.text) &&
               match(pieces.subspan(1), source.substr(piece.text.size()), words);
    for (std::size_t length = 1; length <= source.size(); ++length) {
        words.push_back(source.substr(0, length));
        if (match(pieces.subspan(1), source.substr(length), words))
            return true;
        words.pop_back();
    }
    return false;
}

using Translations = std::map<std::string, std::string, std::less<>>;
using Terms = std::map<std::string, std::string, std::less<>>;

// The translation of a listed text whose words were protected: the placeholders stand
// where the translation has those words. A word the translation does not have is left
// out, as a service drops a placeholder it cannot place.
std::optional<std::string> translate_around_placeholders(const Translations& translations,
                                                         const Terms& terms,
                                                         std::string_view text) {
    auto pieces = pieces_of(text);
    if (std::ranges::none_of(pieces, &Piece::placeholder))
        return std::nullopt;
    for (const auto& [source, translation] : translations) {
        std::vector<std::string_view> words;
        if (!match(pieces, source, words))
            continue;
        std::string out = translation;
        auto word = words.begin();
        for (const auto& piece : pieces) {
            if (!piece.placeholder)
                continue;
            auto term = terms.find(*word);
            std::string_view rendering = term != terms.end() ? term->second : *word;
            ++word;
            if (auto at = out.find(rendering); !rendering.empty() && at != std::string::npos)
                out.replace(at, rendering.size(), piece.text);
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> known_translation(const Translations& translations, const Terms& terms,
                                             std::string_view text) {
    if (auto known = translations.find(text); known != translations.end())
        return known->second;
    return translate_around_placeholders(translations, terms, text);
}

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

// The scheme is matched with its case and needs its trailing space: "Bearer " leaves just the key.
std::optional<std::string> authorization_after(const Request& request, std::string_view scheme) {
    auto value = request.headers.get("Authorization");
    if (!value || !value->starts_with(scheme))
        return std::nullopt;
    return std::string(value->substr(scheme.size()));
}

bool carries_key(std::string_view received, std::string_view key) {
    // Only the expected key is trimmed, because HTTP does not count blanks at the end of a header
    // value as part of it.
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    return received == key;
}

MtService::MtService(std::unique_ptr<MtProtocol> protocol, MtServiceScript script)
    : m_protocol(std::move(protocol)), m_script(std::move(script)) {
    ServerOptions options;
    // The handler uses m_protocol and m_script through this, so the server is created last, once
    // both are set.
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
        // The reply is built before any request exists, so an empty MtCall takes the place of a
        // real one.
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
    std::optional<std::string> translation;
    if (auto into = m_script.translations_into.find(call->target);
        into != m_script.translations_into.end())
        translation = known_translation(into->second, m_script.terms, call->text);
    if (!translation)
        translation = known_translation(m_script.translations, m_script.terms, call->text);
    if (!translation)
        translation = "[" + call->target + "] " + call->text;
    auto reply = encoded(200, m_protocol->answer(*call, *translation), "application/json");
    reply.delay = m_protocol->answer_delay(*call);
    return reply;
}

Reply MtService::encoded(unsigned status, std::string_view body,
                         std::string_view content_type) const {
    Reply reply;
    reply.status = status;
    // Without a charset the body goes out as it is and Content-Type names none.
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
