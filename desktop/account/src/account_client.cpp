/*
 * Turns four account actions (status, start, cancel, logout) into requests to the account service
 * and into replies that carry a state. A start opens the browser and spawns a task that waits for
 * the callback, trades the code for a token and answers the browser. That task owns its data and
 * never touches the client; its result stays in m_pending until a status action collects it into
 * m_session. A new attempt begins only when both are empty, so the two are never set together.
 * Actions run one at a time under m_mutex, and each failure becomes a text for the user.
 */
#include "parlox/account/account_client.hpp"

#include "parlox/account/browser_login.hpp"
#include "parlox/net/url.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox::account {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view no_connection = "无法连接账号服务，请稍后重试。";
constexpr std::string_view bad_answer = "账号服务返回异常，请稍后重试。";
constexpr std::string_view no_browser = "无法打开默认浏览器。";
constexpr std::string_view invalid_address = "账号服务地址无效。";

// Serves every request whose HTTP status is not the expected one. status() handles 401 itself
// before it gets here, so there the text for 401 is not used.
std::string status_text(unsigned status) {
    switch (status) {
    case 401:
        return "浏览器授权无效或已过期，请重新登录。";
    case 422:
        return "浏览器授权参数无效，请重新登录。";
    case 429:
        return "操作过于频繁，请稍后重试。";
    case 503:
        return "账号或邮件服务暂不可用，请稍后重试。";
    default:
        return "账号服务未完成此操作，请稍后重试。";
    }
}

// A system clock set before 1970 gives a negative count, which is raised to 0.
std::int64_t system_unix_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
}

using Value = JsonValue<json>;

AccountStatus status_from(const Value& in) {
    auto user = in.member("user");
    return AccountStatus{User{user.member("id").string(), user.member("email").string()},
                         in.member("expires_at").int64()};
}

// The token sits beside "user" and "expires_at" in one flat object, so the same value is handed on
// to status_from.
SignedIn signed_in_from(const Value& in) {
    auto token = in.member("token").string();
    return SignedIn{std::move(token), status_from(in)};
}

// The whole body read into the record; unknown members are ignored.
template <typename Record>
Result<Record> read(const HttpResponse& response, Record (*parse)(const Value&)) {
    // A body that is not text, not JSON, or lacks the shape that the parse function reads ends in
    // the same message, so callers need not tell these cases apart.
    auto body = response.text();
    if (!body)
        return fail(std::string(bad_answer));
    auto document = parse_json(*body);
    if (!document)
        return fail(std::string(bad_answer));
    auto record = read_json(*document, parse);
    if (!record)
        return fail(std::string(bad_answer));
    return std::move(*record);
}

// Only a request that got no response fails here, and its cause is replaced by the general
// connection text. An answer such as 401 or 503 is returned as a response, and the caller must
// check its status.
Task<Result<HttpResponse>> send(HttpClient http, HttpRequest request) {
    auto response = co_await http.request(std::move(request));
    if (!response)
        co_return fail(std::string(no_connection));
    co_return std::move(*response);
}

HttpRequest with_token(HttpRequest request, const SignedIn& session) {
    request.headers.set("Authorization", "Bearer " + session.token);
    return request;
}

AccountReply reply(AccountState state) {
    return AccountReply{state, std::nullopt};
}

AccountReply signed_in_reply(AccountStatus account) {
    return AccountReply{AccountState::SignedIn, std::move(account)};
}

Task<Result<SignedIn>> exchange_code(HttpClient http, HttpRequest request) {
    auto response = co_await send(std::move(http), std::move(request));
    if (!response)
        co_return fail(response.error());
    if (!response->is_success())
        co_return fail(status_text(response->status));
    co_return read<SignedIn>(*response, signed_in_from);
}

// The sign-in task: waits for the browser, exchanges the code and answers the browser.
// It owns everything it uses, so the client can go on serving actions meanwhile.
Task<Result<SignedIn>> sign_in(BrowserLogin login, HttpClient http, std::string exchange_url,
                               std::chrono::seconds deadline) {
    // Two results are nested: the outer one is empty when the deadline passed, the inner one when
    // the listener failed. The code and connection may be read only after both checks.
    auto callback = co_await with_timeout(deadline, login.wait());
    if (!callback)
        co_return fail("浏览器登录已超时，请重新打开登录页面。");
    if (!*callback)
        co_return fail(callback->error());

    nlohmann::ordered_json body; // the service reads the members in this order
    body["code"] = (*callback)->code;
    // The login address carried only the SHA-256 challenge of this verifier. Sending the verifier
    // itself now lets the service match the exchange to the attempt that opened the page.
    body["code_verifier"] = login.code_verifier();
    body["redirect_uri"] = login.redirect_uri();
    auto request = HttpRequest::post_json(std::move(exchange_url), body.dump());
    auto result = co_await exchange_code(std::move(http), std::move(request));

    // The page is chosen after the exchange, so the browser reads success only when a token was
    // received. The task ends after the page is sent, hence status() can report waiting for up to
    // 2 more seconds.
    auto page = result ? CallbackPage::Success : CallbackPage::Failure;
    co_await finish(std::move((*callback)->connection), page);
    co_return result;
}

std::optional<std::string> resolve(const Url& base, std::string_view path) {
    auto url = base.resolve(path);
    if (!url)
        return std::nullopt;
    return url->to_string();
}

} // namespace

// nlohmann::json finds this overload by the argument's type when a reply assigns its account.
// AccountStatus has no token, so the token does not get into a reply.
void to_json(json& out, const AccountStatus& status) {
    out = json::object();
    out["user"] = {{"id", status.user.id}, {"email", status.user.email}};
    out["expires_at"] = status.expires_at;
}

std::optional<AccountAction> parse_account_action(std::string_view name) {
    if (name == "status")
        return AccountAction::Status;
    if (name == "start")
        return AccountAction::Start;
    if (name == "cancel")
        return AccountAction::Cancel;
    if (name == "logout")
        return AccountAction::Logout;
    return std::nullopt;
}

void to_json(json& out, const AccountReply& reply) {
    out = json::object();
    switch (reply.state) {
    case AccountState::Unavailable:
        out["state"] = "unavailable";
        break;
    case AccountState::SignedOut:
        out["state"] = "signed_out";
        break;
    case AccountState::SignedIn:
        out["state"] = "signed_in";
        if (reply.account)
            out["account"] = *reply.account;
        break;
    case AccountState::WaitingForBrowser:
        out["state"] = "waiting_for_browser";
        break;
    }
}

AccountClient::AccountClient(AccountClientOptions options, browser::BrowserOpener& opener,
                             Executor executor)
    : m_options(std::move(options)), m_opener(opener), m_executor(std::move(executor)) {
    if (!m_options.unix_now)
        m_options.unix_now = system_unix_now;
    // A base address that is no http(s) URL leaves the endpoints unset; every action then
    // reports the address as invalid.
    auto base = Url::parse(m_options.base_address);
    if (base && (base->scheme == "http" || base->scheme == "https")) {
        auto me = resolve(*base, "v1/account/me");
        auto logout = resolve(*base, "v1/account/logout");
        auto exchange = resolve(*base, "v1/account/desktop/exchange");
        // The endpoints are set all together or not at all, so a single check of m_endpoints in
        // execute() covers every action.
        if (me && logout && exchange)
            m_endpoints = Endpoints{std::move(*me), std::move(*logout), std::move(*exchange)};
    }
}

Task<Result<AccountReply>> AccountClient::execute(AccountAction action) {
    if (!configured())
        co_return reply(AccountState::Unavailable);
    // Held until the action's coroutine ends, across its network and browser waits, so m_pending
    // and m_session cannot change under a suspended action. The sign-in task does not take this
    // lock, which lets a status action run while the browser is still open.
    auto guard = co_await m_mutex.lock();
    if (!m_endpoints)
        co_return fail(std::string(invalid_address));
    switch (action) {
    case AccountAction::Status:
        co_return co_await status();
    case AccountAction::Start:
        co_return co_await start();
    case AccountAction::Cancel:
        co_return cancel();
    case AccountAction::Logout:
        co_return co_await logout();
    }
    co_return reply(AccountState::SignedOut);
}

// Made on first use and then shared by all later requests, so the options are read once.
const HttpClient& AccountClient::http() {
    if (!m_http) {
        HttpClientOptions options;
        options.proxy = ProxyMode::Off;
        // A redirect comes back as an ordinary response, so the bearer token and the one-time code
        // go only to the endpoints resolved from the base address.
        options.redirects = Redirects::DontFollow;
        options.connect_timeout = 5s;
        options.request_timeout = 20s;
        options.extra_ca_file = m_options.extra_ca_file;
        m_http.emplace(std::move(options));
    }
    return *m_http;
}

Task<Result<AccountReply>> AccountClient::status() {
    if (m_pending) {
        if (!m_pending->task.finished())
            co_return reply(AccountState::WaitingForBrowser);
        // The task is taken out and m_pending cleared before the result is looked at, so a failed
        // sign-in is reported once and the next start can begin a new attempt.
        auto finished = std::move(m_pending->task);
        m_pending.reset();
        auto result = finished.take_result();
        // The outer result tells whether the task itself ran to its end, the inner one whether the
        // sign-in succeeded.
        if (!result)
            co_return fail("无法完成浏览器登录。");
        if (!*result)
            co_return fail(result->error());
        m_session = std::move(**result);
        co_return signed_in_reply(m_session->status);
    }
    if (!m_session)
        co_return reply(AccountState::SignedOut);
    // An expired session is dropped without asking the service. The last second is excluded: with
    // expires_at 1000, a clock at 999 still sends the request and one at 1000 signs out.
    if (m_options.unix_now() >= m_session->status.expires_at) {
        m_session.reset();
        co_return reply(AccountState::SignedOut);
    }
    auto response =
        co_await send(http(), with_token(HttpRequest::get(m_endpoints->me), *m_session));
    if (!response)
        co_return fail(response.error());
    // The service no longer accepts the token, so the session goes. Other failures below keep it,
    // and a later status can try again.
    if (response->status == 401) {
        m_session.reset();
        co_return reply(AccountState::SignedOut);
    }
    if (!response->is_success())
        co_return fail(status_text(response->status));
    auto account = read<AccountStatus>(*response, status_from);
    if (!account)
        co_return fail(account.error());
    co_return signed_in_reply(std::move(*account));
}

Task<Result<AccountReply>> AccountClient::start() {
    if (m_session)
        co_return signed_in_reply(m_session->status);
    if (m_pending) {
        // The result waits for a "status" to collect it before a new attempt may begin.
        if (m_pending->task.finished())
            co_return fail("请先刷新浏览器登录状态。");
        // Opens the same address again for the attempt that is already running; its listener,
        // proof key and deadline stay as they were.
        if (!co_await m_opener.open(m_pending->login_url))
            co_return fail(std::string(no_browser));
        co_return reply(AccountState::WaitingForBrowser);
    }
    auto login = BrowserLogin::create(m_options.base_address, m_executor);
    if (!login)
        co_return fail(login.error());
    // A copy, because the login is moved into the task below while the address is still needed for
    // m_pending. The listener has been bound since create(), before the browser is opened.
    auto login_url = login->login_url();
    // A browser that cannot be opened drops the attempt, and its listener with it.
    if (!co_await m_opener.open(login_url))
        co_return fail(std::string(no_browser));
    auto task = spawn(m_executor, sign_in(std::move(*login), http(), m_endpoints->exchange,
                                          m_options.sign_in_deadline));
    m_pending = PendingBrowser{std::move(login_url), std::move(task)};
    co_return reply(AccountState::WaitingForBrowser);
}

AccountReply AccountClient::cancel() {
    // Dropping the handle aborts the task: its listener closes and the browser gets no page.
    m_pending.reset();
    return reply(AccountState::SignedOut);
}

Task<Result<AccountReply>> AccountClient::logout() {
    if (!m_session)
        co_return reply(AccountState::SignedOut);
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoints->logout;
    auto response = co_await send(http(), with_token(std::move(request), *m_session));
    if (!response)
        co_return fail(response.error());
    // Only 204 ends the session here. After any other answer, or none, the token is kept and the
    // logout can be repeated.
    if (response->status != 204)
        co_return fail(status_text(response->status));
    m_session.reset();
    co_return reply(AccountState::SignedOut);
}

} // namespace parlox::account
