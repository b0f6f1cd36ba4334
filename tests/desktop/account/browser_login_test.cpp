/*
 * Tests the browser half of signing in at three levels. First come the pure functions that judge a
 * callback's request line and make nonces and challenges, then the login address built from a base
 * address. Last, a live attempt listens on a loopback port while raw sockets play the browser. A
 * pending attempt must answer or drop wrong requests and go on waiting, so the live tests usually
 * finish with a good callback to show that it still works.
 */
#include "parlox/account/browser_login.hpp"

#include "parlox/net/url.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "support/raw_socket.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parlox::account {
namespace {

using namespace std::chrono_literals;
using test::RawSocket;

// Both values are 43 characters long and contain '-' and '_', so they exercise the two characters
// in which base64url differs from plain base64.
const std::string state = "state-_0123456789abcdefghijklmnopqrstuvwxyz";
const std::string code = "code_-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789a";
const std::string redirect = "http://127.0.0.1:45678/account/callback";

// True for an empty text as well, so callers check the length separately.
bool is_base64url(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-_") == std::string::npos;
}

// The result is the code when the request line fits exactly, otherwise nullopt. The cases change
// one thing at a time from an accepted line.
TEST(CallbackCode, AcceptsOnlyAStrictCallback) {
    // The cases below cut and refill these values by position, so their lengths have to hold.
    ASSERT_EQ(state.size(), 43u);
    ASSERT_EQ(code.size(), 43u);
    const std::string c = "code=" + code;
    const std::string s = "state=" + state;
    struct Case {
        std::string line;
        bool accepted;
    };
    // Several cases keep the length right so that another rule decides. state.substr(7) drops
    // "state-_", which the escapes %73tate%2D%5F restore. code.substr(1) has 42 characters, and
    // one more makes 43 again but outside the alphabet; %3D counts as the single character it
    // decodes to. code.substr(2) has 41, and %C3%A9 adds two bytes, giving 43 bytes that are still
    // not base64url. Runs of blanks or tabs between the parts and empty pairs between ampersands
    // are accepted.
    const std::vector<Case> cases{
        {"GET /account/callback?" + c + "&" + s + " HTTP/1.1", true},
        {"GET /account/callback?" + s + "&" + c + " HTTP/1.1", true},
        // The state matches once percent escapes are decoded; so may the names.
        {"GET /account/callback?" + c + "&state=%73tate%2D%5F" + state.substr(7) + " HTTP/1.1",
         true},
        {"GET /account/callback?c%6Fde=" + code + "&" + s + " HTTP/1.1", true},
        {"GET  /account/callback?" + c + "&" + s + "\tHTTP/1.1", true},
        {"GET /account/callback?&" + c + "&&" + s + "& HTTP/1.1", true},
        // A third pair, or a pair twice.
        {"GET /account/callback?" + c + "&" + s + "&lang=zh HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + c + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + "&state HTTP/1.1", false},
        // Missing pairs.
        {"GET /account/callback?" + c + " HTTP/1.1", false},
        {"GET /account/callback?" + s + " HTTP/1.1", false},
        {"GET /account/callback? HTTP/1.1", false},
        // Method, version and the shape of the line.
        {"POST /account/callback?" + c + "&" + s + " HTTP/1.1", false},
        {"get /account/callback?" + c + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + " HTTP/1.0", false},
        {"GET /account/callback?" + c + "&" + s, false},
        {"GET /account/callback?" + c + "&" + s + " HTTP/1.1 x", false},
        // The target.
        {"GET /favicon.ico HTTP/1.1", false},
        {"GET /account/callback HTTP/1.1", false},
        {"GET /account/callbackx?" + c + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback/?" + c + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + "#top HTTP/1.1", false},
        {"GET " + redirect + "?" + c + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + "\x01 HTTP/1.1", false},
        // The state.
        {"GET /account/callback?" + c + "&state=" + state.substr(0, 42) + "Z HTTP/1.1", false},
        {"GET /account/callback?" + c + "&" + s + "x HTTP/1.1", false},
        {"GET /account/callback?" + c + "&state= HTTP/1.1", false},
        // The code: 43 characters of the base64url alphabet after decoding.
        {"GET /account/callback?code=" + code.substr(1) + "&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code + "x&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code.substr(1) + ".&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code.substr(1) + "=&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code.substr(1) + "%3D&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code.substr(1) + "+&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=" + code.substr(2) + "%C3%A9&" + s + " HTTP/1.1", false},
        {"GET /account/callback?code=&" + s + " HTTP/1.1", false},
    };
    for (const auto& [line, accepted] : cases) {
        // Names the failing request line, as the loop shares its assertions between the cases.
        SCOPED_TRACE(line);
        auto result = callback_code(line, redirect, state);
        if (accepted)
            EXPECT_EQ(result, code);
        else
            EXPECT_EQ(result, std::nullopt);
    }
    // A listener that had to fall back to the IPv6 loopback.
    EXPECT_EQ(callback_code("GET /account/callback?" + c + "&" + s + " HTTP/1.1",
                            "http://[::1]:45678/account/callback", state),
              code);
}

// Compares with a fixed answer. The login address test below computes its expected challenge with
// code_challenge itself and would not notice a change there. The 43 characters are a 256-bit hash
// at 6 bits each, rounded up, without padding.
TEST(BrowserLogin, ProofKeyMatchesTheKnownAnswer) {
    // RFC 7636, appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Checks length and alphabet of each value. The set drops duplicates, so a single repeat would
// leave 99 entries.
TEST(BrowserLogin, NoncesAreFreshBase64Url) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto value = nonce();
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->size(), 43u);
        EXPECT_TRUE(is_base64url(*value)) << *value;
        seen.insert(*value);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// The login page is resolved like a relative link. A base ending in "/app/" keeps that directory,
// while in "/app" the last segment is replaced, and a query on the base is dropped.
TEST(BrowserLogin, BuildsTheLoginAddressAgainstTheBase) {
    Runtime runtime(2);
    struct Case {
        std::string base;
        std::string login_page; // empty: the base is refused
    };
    const std::vector<Case> cases{
        {"https://accounts.example.com/", "https://accounts.example.com/account/login"},
        {"https://accounts.example.com/app/", "https://accounts.example.com/app/account/login"},
        {"https://accounts.example.com/app", "https://accounts.example.com/account/login"},
        {"http://127.0.0.1:8080/svc/?tenant=a", "http://127.0.0.1:8080/svc/account/login"},
        {"not an address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // Creating the login already picks the port, so redirect_uri() is complete before anything
        // waits.
        auto login = BrowserLogin::create(c.base, runtime.executor());
        if (c.login_page.empty()) {
            ASSERT_FALSE(login);
            EXPECT_EQ(login.error(), "账号服务地址无效。");
            continue;
        }
        ASSERT_TRUE(login) << login.error();
        EXPECT_TRUE(login->redirect_uri().starts_with("http://127.0.0.1:"));
        EXPECT_TRUE(login->redirect_uri().ends_with("/account/callback"));
        EXPECT_EQ(login->code_verifier().size(), 43u);
        EXPECT_EQ(login->state().size(), 43u);
        // State travels in the address, while the verifier must stay out of it, so the two may not
        // be the same value.
        EXPECT_NE(login->code_verifier(), login->state());

        auto url = Url::parse(login->login_url());
        ASSERT_TRUE(url) << url.error();
        // Works on a copy, as the query is still needed from url below.
        auto page = *url;
        page.query.reset();
        EXPECT_EQ(page.to_string(), c.login_page);
        // The address carries the challenge and not the verifier itself.
        QueryPairs expected{{"state", login->state()},
                            {"code_challenge", code_challenge(login->code_verifier())},
                            {"redirect_uri", login->redirect_uri()}};
        EXPECT_EQ(form_urldecode(url->query.value_or("")), expected);
        // Decoding alone would accept different spellings, so the raw query is compared with the
        // encoder's output as well.
        EXPECT_EQ(*url->query, form_urlencode(expected));
    }
}

// The complete response, compared byte for byte. Content-Length counts UTF-8 bytes, three for each
// Chinese character, so a changed text needs a new number.
const std::string failure_page =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 165\r\n"
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>授权未完成</title>"
    "<h1>授权未完成</h1><p>请返回 Parlox 并重新发起登录。</p></html>";
// Seven bytes shorter than the failure page: title and heading each have one Chinese character
// less, which makes six, and the paragraph takes 40 bytes instead of 41.
const std::string success_page =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 158\r\n"
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>登录成功</title>"
    "<h1>登录成功</h1><p>可以关闭此页面，返回 Parlox。</p></html>";

// A sign-in attempt whose wait runs on a run time; the browser is played with raw sockets.
class WaitingLogin : public ::testing::Test {
protected:
    // Creates the attempt, derives the address to connect to and starts the waiting task, so each
    // test begins with a listener in place.
    void SetUp() override {
        auto created = BrowserLogin::create("https://accounts.example.com/", runtime.executor());
        ASSERT_TRUE(created) << created.error();
        // Shared between the fixture and the task, so the attempt exists as long as either uses
        // it.
        login = std::make_shared<BrowserLogin>(std::move(*created));
        address = login->redirect_uri().substr(7, login->redirect_uri().size() - 7 - 17);
        waiting = spawn(runtime, wait_and_answer(login));
    }

    // Waits for the callback and answers it with the success page.
    static Task<Result<std::string>> wait_and_answer(std::shared_ptr<BrowserLogin> login) {
        // The parameter is taken by value, so the coroutine holds its own share of the login while
        // it is suspended here.
        auto callback = co_await login->wait();
        if (!callback)
            co_return fail(callback.error());
        // The page is sent before the code is returned, so the browser has its answer when the
        // task finishes. Moving the connection out leaves code usable.
        co_await finish(std::move(callback->connection), CallbackPage::Success);
        co_return callback->code;
    }

    // A complete request head; the empty line at the end is what tells the listener that it may
    // judge it.
    std::string good_request() const {
        return "GET /account/callback?state=" + login->state() + "&code=" + code +
               " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
    }

    // Completes the attempt the regular way. Used at the end of tests that sent bad requests
    // first, it proves that those did not use the attempt up.
    void expect_signed_in_by_good_callback() {
        RawSocket browser(address);
        browser.send(good_request());
        // Reads until the listener closes the connection, so anything sent after the page would
        // show up as a difference.
        EXPECT_EQ(browser.receive_all(), success_page);
        // The result may be taken once the task has ended, not already when the page arrives.
        waiting.wait();
        auto result = waiting.take_result();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, code);
    }

    // Declared first and so destroyed last, after the login and the task handle that depend on it.
    Runtime runtime{2};
    std::shared_ptr<BrowserLogin> login;
    std::string address; // "127.0.0.1:<port>"
    TaskHandle<Result<std::string>> waiting;
};

// A browser asks for more than the callback, a favicon for instance. The POST carries the right
// state and code, so its method alone gets it refused.
TEST_F(WaitingLogin, AnswersOtherRequestsWithTheFailurePageAndWaitsOn) {
    for (const auto& request : {std::string("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"),
                                "POST /account/callback?state=" + login->state() + "&code=" + code +
                                    " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}) {
        RawSocket browser(address);
        browser.send(request);
        EXPECT_EQ(browser.receive_all(), failure_page);
        // A refused request must not end the wait.
        EXPECT_FALSE(waiting.finished());
    }
    expect_signed_in_by_good_callback();
}

// Three kinds of request that are closed without a page: one that never comes, one that is too
// long and one that is not text. None of them may end the attempt.
TEST_F(WaitingLogin, DropsIncompleteRequestsWithoutAnAnswer) {
    {
        // Nothing at all: dropped once the 2 seconds have passed.
        auto connected = std::chrono::steady_clock::now();
        // The clock was read before connecting, so the measured time includes the listener's full
        // 2 seconds.
        RawSocket silent(address);
        EXPECT_EQ(silent.receive_all(), "");
        EXPECT_GE(std::chrono::steady_clock::now() - connected, 2s);
    }
    {
        // A head that reaches 8192 bytes without its blank line.
        RawSocket endless(address);
        // The 9000 letters alone exceed 8192 bytes, and no blank line ever follows.
        endless.send("GET /account/callback?state=" + std::string(9000, 'a'));
        EXPECT_EQ(endless.receive_all(), "");
    }
    {
        // A complete head that is not UTF-8.
        RawSocket garbled(address);
        // The byte 0xFF never occurs in valid UTF-8. The blank line is there, so the encoding is
        // what gets this request dropped.
        garbled.send("GET /account/callback?state=\xff HTTP/1.1\r\n\r\n");
        EXPECT_EQ(garbled.receive_all(), "");
    }
    EXPECT_FALSE(waiting.finished());
    expect_signed_in_by_good_callback();
}

// The order matters: the abort ends the task, wait() makes sure it is over, and the reset gives up
// the fixture's share of the login. The port is then checked just once, so it has to be closed by
// that time.
TEST_F(WaitingLogin, ClosesThePortWhenTheAttemptEnds) {
    waiting.abort();
    waiting.wait();
    login.reset();
    EXPECT_FALSE(RawSocket::accepts(address));
}

} // namespace
} // namespace parlox::account
