/*
 * Takes one browser sign-in from a bound loopback port to a one-time code. create() binds the
 * listener first, because the redirect address contains its port, and then builds a login address
 * carrying the challenge but not the verifier. wait() serves one connection at a time:
 * request_line() reads the head and callback_code() accepts or refuses its first line. A refused
 * request gets the failure page, while an accepted connection is handed on still open, so the
 * caller can answer it with finish() once the outcome is known.
 */
#include "parlox/account/browser_login.hpp"

#include "parlox/net/crypto.hpp"
#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/text.hpp"

#include <algorithm>
#include <vector>

namespace parlox::account {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view callback_path = "/account/callback";
constexpr std::string_view callback_prefix = "/account/callback?";
constexpr std::size_t max_head_bytes = 8192;
constexpr std::chrono::milliseconds head_limit = 2s;
constexpr std::chrono::milliseconds answer_limit = 2s;
constexpr std::size_t code_length = 43;

// A fixed ASCII set: unlike std::isspace it does not depend on the locale and takes negative char
// values.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Runs of spaces count as one separator and produce no empty parts. The parts are views into the
// line, so it must outlive them.
std::vector<std::string_view> split_at_spaces(std::string_view line) {
    std::vector<std::string_view> parts;
    while (!line.empty()) {
        auto start = std::find_if_not(line.begin(), line.end(), is_ascii_space);
        auto end = std::find_if(start, line.end(), is_ascii_space);
        if (start != end)
            parts.emplace_back(start, end);
        // Each pass removes at least one character, so the loop ends; trailing spaces are removed
        // without adding a part.
        line.remove_prefix(static_cast<std::size_t>(end - line.begin()));
    }
    return parts;
}

bool is_base64url_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

bool is_well_formed_code(std::string_view code) {
    return code.size() == code_length && std::all_of(code.begin(), code.end(), is_base64url_char);
}

// The page is built from fixed texts alone. Nothing from the request is echoed, so nothing needs
// escaping.
std::string answer_page(CallbackPage page) {
    bool success = page == CallbackPage::Success;
    std::string_view status = success ? "200 OK" : "400 Bad Request";
    std::string_view title = success ? "登录成功" : "授权未完成";
    std::string_view paragraph =
        success ? "可以关闭此页面，返回 Parlox。" : "请返回 Parlox 并重新发起登录。";
    std::string body = "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>" +
                       std::string(title) + "</title><h1>" + std::string(title) + "</h1><p>" +
                       std::string(paragraph) + "</p></html>";
    // Content-Length needs bytes, which is what size() gives: the four characters of "登录成功" count
    // as 12 in UTF-8. The policy headers keep the callback address, with the code in its query,
    // out of caches and referrers.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
           "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
           "Connection: close\r\n\r\n" +
           body;
}

// The UTF-8 check covers the whole head, so a bad byte in a later header also refuses the request.
Task<Result<std::string>> first_line(Task<Result<std::string>> read_head) {
    auto head = co_await std::move(read_head);
    if (!head)
        co_return fail("incomplete callback request: " + head.error());
    if (!is_valid_utf8(*head))
        co_return fail("the callback request is not valid UTF-8");
    // "GET / HTTP/1.1\r\n" is cut before the line feed and then loses its carriage return. Without
    // a line feed, find() gives npos and the whole head is taken.
    std::string line = head->substr(0, head->find('\n'));
    if (line.ends_with('\r'))
        line.pop_back();
    co_return line;
}

} // namespace

Result<std::string> nonce() {
    auto bytes = random_bytes(32);
    if (!bytes)
        return fail("无法生成登录验证参数。");
    // 32 bytes are 256 bits; at 6 bits a character that is 42 full characters and one more for the
    // last 4 bits.
    return base64url_encode(*bytes);
}

std::string code_challenge(std::string_view code_verifier) {
    auto digest = sha256(code_verifier);
    return base64url_encode(digest);
}

std::optional<std::string> callback_code(std::string_view request_line,
                                         std::string_view redirect_uri, std::string_view state) {
    auto parts = split_at_spaces(request_line);
    if (parts.size() != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1")
        return std::nullopt;
    auto target = parts[1];
    // Tested on the raw target, which refuses absolute addresses and a callback without a query
    // before anything is resolved.
    if (!target.starts_with(callback_prefix))
        return std::nullopt;
    auto base = Url::parse(redirect_uri);
    if (!base)
        return std::nullopt;
    auto url = base->resolve(target);
    if (!url || url->path != callback_path || url->fragment)
        return std::nullopt;

    // The two pairs may come in either order, but a repeated or unknown name refuses the whole
    // line. Values are compared after URL decoding.
    bool state_seen = false;
    std::optional<std::string> code;
    for (auto& [name, value] : form_urldecode(url->query.value_or(""))) {
        if (name == "state") {
            if (state_seen || value != state)
                return std::nullopt;
            state_seen = true;
        } else if (name == "code") {
            if (code || !is_well_formed_code(value))
                return std::nullopt;
            code = std::move(value);
        } else {
            return std::nullopt;
        }
    }
    if (!state_seen)
        return std::nullopt;
    // Still empty when the query had a matching state but no code, so that case needs no check of
    // its own.
    return code;
}

// Not a coroutine itself: it passes the read on to first_line(). The connection is only borrowed,
// and wait() keeps it alive until the line is there.
Task<Result<std::string>> request_line(const LoopbackConnection& connection) {
    return first_line(connection.read_head(max_head_bytes, head_limit));
}

Task<void> finish(LoopbackConnection connection, CallbackPage page) {
    co_await connection.answer_and_close(answer_page(page), answer_limit);
}

Result<BrowserLogin> BrowserLogin::create(std::string_view base_address, Executor executor) {
    auto listener = LoopbackListener::bind(std::move(executor), {"127.0.0.1", "::1"});
    if (!listener)
        return fail("无法打开本机登录回调。");
    auto address = listener->local_address();
    if (!address)
        return fail("无法读取本机登录回调。");
    auto redirect = Url::parse("http://" + *address + std::string(callback_path));
    if (!redirect)
        return fail("无法创建本机登录回调。");
    // The verifier and the state are drawn separately, since the state appears in the login
    // address and the verifier must not.
    auto code_verifier = nonce();
    if (!code_verifier)
        return fail(code_verifier.error());
    auto state = nonce();
    if (!state)
        return fail(state.error());

    auto base = Url::parse(base_address);
    if (!base)
        return fail("账号服务地址无效。");
    auto login = base->resolve("account/login");
    if (!login)
        return fail("账号服务地址无效。");
    // This one string goes into the login address, serves as the base in callback_code() and is
    // sent again with the exchange, so the three cannot differ.
    auto redirect_uri = redirect->to_string();
    login->append_query({{"state", *state},
                         {"code_challenge", code_challenge(*code_verifier)},
                         {"redirect_uri", redirect_uri}});
    return BrowserLogin(std::move(*listener), std::move(redirect_uri), std::move(*code_verifier),
                        std::move(*state), login->to_string());
}

BrowserLogin::BrowserLogin(LoopbackListener listener, std::string redirect_uri,
                           std::string code_verifier, std::string state, std::string login_url)
    : m_listener(std::move(listener)), m_redirect_uri(std::move(redirect_uri)),
      m_code_verifier(std::move(code_verifier)), m_state(std::move(state)),
      m_login_url(std::move(login_url)) {}

Task<Result<Callback>> BrowserLogin::wait() const {
    for (;;) {
        // Because connections are served in turn, a silent one holds up the next for at most the 2
        // seconds of head_limit.
        auto connection = co_await m_listener.accept();
        if (!connection)
            co_return fail("无法接收浏览器回调。");
        // A request that is incomplete, slow or not UTF-8 is dropped without an answer.
        auto line = co_await request_line(*connection);
        if (!line)
            continue;
        auto code = callback_code(*line, m_redirect_uri, m_state);
        if (!code) {
            // A stray request, such as a browser asking for an icon, gets its answer and the wait
            // goes on, so it cannot end the sign-in.
            co_await finish(std::move(*connection), CallbackPage::Failure);
            continue;
        }
        co_return Callback{std::move(*connection), std::move(*code)};
    }
}

} // namespace parlox::account
