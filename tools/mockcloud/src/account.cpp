/*
 * Plays the server's side of a browser sign-in. The login request yields a one-time code, the
 * exchange trades that code for a bearer token, and the token then opens the account and sign-out
 * requests. m_grants holds codes between login and exchange, and m_tokens holds what the exchange
 * issued until a sign-out removes it. handle runs on the server's thread and keeps m_mutex for the
 * whole request, so the endpoint methods and their helpers rely on that lock and do not take it
 * themselves.
 */
#include "parlox/mockcloud/account.hpp"

#include "parlox/mockcloud/mt_service.hpp"
#include "parlox/net/crypto.hpp"
#include "parlox/net/url.hpp"

#include <nlohmann/json.hpp>

namespace parlox::mockcloud {

namespace {

using json = nlohmann::ordered_json;

// Keeps order and repeats, so comparing the result with a fixed list also rejects a reordered,
// extra or repeated parameter.
std::vector<std::string> names_of(const QueryPairs& pairs) {
    std::vector<std::string> names;
    for (const auto& pair : pairs)
        names.push_back(pair.first);
    return names;
}

// The host is compared as text, so "localhost" fails. A query must be absent because login appends
// its own after a "?".
bool is_loopback_callback(const std::string& address) {
    auto url = Url::parse(address);
    return url && url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "::1") &&
           url->port && url->path == "/account/callback" && !url->query && !url->fragment;
}

} // namespace

AccountService::AccountService(AccountScript script) : m_script(std::move(script)) {
    ServerOptions options;
    options.http = [this](const Request& request) {
        return handle(request);
    };
    // Read from m_script, since the parameter was moved from in the initialiser list.
    options.tls = m_script.tls;
    options.thread_name = "mock-account";
    // Comes last: the server's thread runs from here on and may call handle at once, which reads
    // m_script.
    m_server = std::make_unique<MockServer>(std::move(options));
}

AccountService::~AccountService() = default;

// The prefix has to begin and end with a slash, since handle appends the bare path to it: "/x/"
// gives "/x/account/login".
std::string AccountService::base_url() const {
    return m_server->http_url(m_script.prefix);
}

void AccountService::reply_next(AccountEndpoint endpoint, unsigned status) {
    reply_next(endpoint, status == 204 ? Reply::text("", 204)
                                       : Reply::json(R"({"error":"scripted"})", status));
}

// Replies wait in a separate queue for each endpoint and are used up one per request, oldest
// first.
void AccountService::reply_next(AccountEndpoint endpoint, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_queued[endpoint].push_back(std::move(reply));
}

std::vector<Request> AccountService::requests() const {
    return m_server->requests();
}

std::vector<std::string> AccountService::problems() const {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

Reply AccountService::handle(const Request& request) {
    std::lock_guard lock(m_mutex);
    auto path = request.path();
    if (path == m_script.prefix + "account/login")
        return login(request);
    if (path == m_script.prefix + "v1/account/desktop/exchange")
        return exchange(request);
    if (path == m_script.prefix + "v1/account/me")
        return me(request);
    if (path == m_script.prefix + "v1/account/logout")
        return logout(request);
    return refuse(404, "unknown path " + path);
}

Reply AccountService::login(const Request& request) {
    if (request.method != "GET")
        return refuse(405, "the login page was requested with " + request.method);
    auto query = request.query();
    if (names_of(query) != std::vector<std::string>{"state", "code_challenge", "redirect_uri"})
        return refuse(400, "the login query is not state, code_challenge, redirect_uri");
    const auto& state = query[0].second;
    const auto& challenge = query[1].second;
    const auto& redirect_uri = query[2].second;
    // A SHA-256 digest has 256 bits; at 6 bits a character, base64url without padding needs 43
    // characters.
    if (challenge.size() != 43)
        return refuse(400, "the code challenge is not 43 characters");
    if (!is_loopback_callback(redirect_uri))
        return refuse(400, "the redirect address is not a loopback callback: " + redirect_uri);

    // The user signs in at once; the browser goes back to the desktop with a code.
    auto code = base64url_encode(sha256("code-" + std::to_string(++m_issued)));
    // The exchange has to prove knowledge of the verifier behind this challenge and repeat the
    // same redirect address.
    m_grants[code] = Grant{challenge, redirect_uri};
    QueryPairs answer{{"code", code}, {"state", state}};
    return Reply::redirect(302, redirect_uri + "?" + form_urlencode(answer));
}

Reply AccountService::exchange(const Request& request) {
    if (request.method != "POST")
        return refuse(405, "the exchange was requested with " + request.method);
    if (request.headers.get("Content-Type") != "application/json")
        return refuse(415, "the exchange body is not declared as JSON");
    if (request.headers.contains("Authorization"))
        return refuse(400, "the exchange carries credentials");
    // With exceptions off, malformed JSON gives a value that is not an object; names then stays
    // empty and the check below refuses it.
    auto body = json::parse(request.body, nullptr, false);
    std::vector<std::string> names;
    if (body.is_object()) {
        for (const auto& member : body.items())
            names.push_back(member.key());
    }
    // The names are compared first, so the lookups by key run only on an object that has all three
    // members.
    if (names != std::vector<std::string>{"code", "code_verifier", "redirect_uri"} ||
        !body["code"].is_string() || !body["code_verifier"].is_string() ||
        !body["redirect_uri"].is_string())
        return refuse(422, "the exchange body is not code, code_verifier, redirect_uri");

    auto grant = m_grants.find(body["code"].get<std::string>());
    if (grant == m_grants.end())
        return refuse(422, "the code was never issued or was used already");
    // Copied because the erase destroys the entry. The code is spent before the verifier is
    // checked, so a failed attempt cannot be repeated with the same code.
    auto expected = grant->second;
    m_grants.erase(grant);
    if (base64url_encode(sha256(body["code_verifier"].get<std::string>())) !=
        expected.code_challenge)
        return refuse(422, "the code verifier does not match the challenge");
    if (body["redirect_uri"] != expected.redirect_uri)
        return refuse(422, "the redirect address differs from the login's");

    // Looked up after the checks, so a refused request leaves the queue alone. A scripted reply
    // still costs the code, and no token is issued.
    if (auto reply = queued(AccountEndpoint::Exchange))
        return *reply;
    // Codes and tokens share one counter: after a first login numbered 1, the first token is
    // "token-2".
    auto token = "token-" + std::to_string(++m_issued);
    m_tokens.insert(token);
    auto answer = json::parse(status_json());
    answer["token"] = token;
    return Reply::json(answer.dump());
}

Reply AccountService::me(const Request& request) {
    if (request.method != "GET")
        return refuse(405, "the account was requested with " + request.method);
    if (!authorised(request, AccountEndpoint::Me))
        return Reply::json(R"({"error":"unauthorized"})", 401);
    if (auto reply = queued(AccountEndpoint::Me))
        return *reply;
    return Reply::json(status_json());
}

Reply AccountService::logout(const Request& request) {
    if (request.method != "POST")
        return refuse(405, "the sign-out was requested with " + request.method);
    if (!authorised(request, AccountEndpoint::Logout))
        return Reply::json(R"({"error":"unauthorized"})", 401);
    if (auto reply = queued(AccountEndpoint::Logout))
        return *reply;
    // authorised has already found a bearer token in this same request, so the optional holds a
    // value. A scripted reply returns earlier and leaves the token valid.
    m_tokens.erase(*authorization_after(request, "Bearer "));
    return Reply::text("", 204);
}

// A missing bearer token is recorded as a problem; an unknown or signed-out one only makes the
// caller answer 401.
bool AccountService::authorised(const Request& request, AccountEndpoint endpoint) {
    auto token = authorization_after(request, "Bearer ");
    if (!token) {
        m_problems.push_back(std::string(endpoint == AccountEndpoint::Me ? "me" : "logout") +
                             " without a bearer token");
        return false;
    }
    return m_tokens.contains(*token);
}

std::optional<Reply> AccountService::queued(AccountEndpoint endpoint) {
    auto& replies = m_queued[endpoint];
    if (replies.empty())
        return std::nullopt;
    auto reply = std::move(replies.front());
    replies.erase(replies.begin());
    return reply;
}

// The detail goes to problems() only; the client sees the same body whatever the reason.
Reply AccountService::refuse(unsigned status, std::string problem) {
    m_problems.push_back(std::move(problem));
    return Reply::json(R"({"error":"bad_request"})", status);
}

std::string AccountService::status_json() const {
    json status;
    status["user"] = {{"id", m_script.user_id}, {"email", m_script.email}};
    status["expires_at"] = m_script.expires_at;
    // Members the desktop does not know are ignored by it.
    status["plan"] = "free";
    return status.dump();
}

} // namespace parlox::mockcloud
