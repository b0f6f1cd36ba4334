// The account client against the simulated account service, with a scripted browser.
#include "parlox/account/account_client.hpp"

#include "parlox/mockcloud/account.hpp"
#include "parlox/net/url.hpp"
#include "support/eventually.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_browser.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace parlox::account {
namespace {

using namespace std::chrono_literals;
using mockcloud::AccountEndpoint;
using mockcloud::AccountService;
using test::eventually;
using test::ScriptedBrowser;

// Messages that several tests expect: no connection, an answer that cannot be used, and a status
// without a message of its own.
const std::string no_connection = "无法连接账号服务，请稍后重试。";
const std::string bad_answer = "账号服务返回异常，请稍后重试。";
const std::string unfinished = "账号服务未完成此操作，请稍后重试。";

// The account that an unscripted sign-in yields. Its expiry lies far beyond the fixture's clock of
// 1'700'000'000, so sessions stay valid until a test moves the clock.
const AccountStatus scripted_account{User{"user-1", "streamer@example.com"}, 4102444800};

AccountReply signed_in(AccountStatus account = scripted_account) {
    return AccountReply{AccountState::SignedIn, std::move(account)};
}
const AccountReply signed_out{AccountState::SignedOut, std::nullopt};
const AccountReply waiting{AccountState::WaitingForBrowser, std::nullopt};

// "127.0.0.1:<port>" of a login address's redirect_uri.
std::string callback_address(const std::string& login_url) {
    for (const auto& [name, value] : form_urldecode(Url::parse(login_url)->query.value_or(""))) {
        if (name == "redirect_uri") {
            auto redirect = *Url::parse(value);
            return redirect.host + ":" + std::to_string(*redirect.port);
        }
    }
    return {};
}

// Wires a client to the simulated service and the scripted browser. Tests drive it through run()
// and compare the replies with what the service and the browser recorded. Members are destroyed in
// reverse order, so the client goes before the clock, browser, service and runtime it uses.
class AccountClientTest : public ::testing::Test {
protected:
    explicit AccountClientTest(const mockcloud::TestCertificates* tls = nullptr)
        : service(mockcloud::AccountScript{.prefix = "/svc/", .tls = tls}),
          browser(runtime.executor(), tls ? tls->ca_file() : std::string()) {}

    AccountClientOptions options() {
        // The clock is read from now at each call, so a test can move time while the client
        // exists.
        return AccountClientOptions{.base_address = service.base_url(), .unix_now = [this] {
                                        return now.load();
                                    }};
    }

    // Created on first use, so a test that needs other options can fill m_client itself
    // beforehand. After m_client.reset() the next call builds a client without a session.
    AccountClient& client() {
        if (!m_client)
            m_client.emplace(options(), browser, runtime.executor());
        return *m_client;
    }

    // Blocks the test thread until the action has its reply.
    Result<AccountReply> run(AccountAction action) {
        return block_on(runtime, client().execute(action));
    }

    // Asks for the status the way the page does while the browser step runs.
    Result<AccountReply> status_after_browser() {
        // Keeps the reply that ended the polling instead of asking again: a failure is handed out
        // once, and a further Status would say signed_out. If the polling gives up, the result is
        // still waiting, which the caller's comparison catches.
        Result<AccountReply> reply = waiting;
        EXPECT_TRUE(eventually([&] {
            reply = run(AccountAction::Status);
            return reply != waiting;
        }));
        return reply;
    }

    // The ASSERTs leave just this function when they fail; the calling test runs on.
    void sign_in() {
        ASSERT_EQ(run(AccountAction::Start), waiting);
        ASSERT_EQ(status_after_browser(), signed_in());
    }

    // Counts since the start of the test, not since the last action. Tests that repeat a step
    // compare two counts or expect a total.
    std::size_t requests_to(const std::string& path) const {
        auto all = service.requests();
        return std::count_if(all.begin(), all.end(),
                             [&](const mockcloud::Request& r) { return r.path() == path; });
    }

    // Makes a test fail as well when the service noted a problem with the requests it got, even if
    // the replies looked right.
    void TearDown() override { EXPECT_EQ(service.problems(), std::vector<std::string>{}); }

    Runtime runtime{2};
    AccountService service;
    ScriptedBrowser browser;
    // Atomic because the test changes it while client code on another thread may read it.
    std::atomic<std::int64_t> now{1'700'000'000};
    std::optional<AccountClient> m_client;
};

// An empty base address is a normal reply and not an error: the page sees the state "unavailable".
// Neither the browser nor the service is touched.
TEST_F(AccountClientTest, WithoutABaseAddressEveryActionIsUnavailable) {
    AccountClient unconfigured(AccountClientOptions{.base_address = ""}, browser,
                               runtime.executor());
    EXPECT_FALSE(unconfigured.configured());
    for (auto action : {AccountAction::Status, AccountAction::Start, AccountAction::Cancel,
                        AccountAction::Logout}) {
        auto reply = block_on(runtime, unconfigured.execute(action));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(nlohmann::json(*reply).dump(), R"({"state":"unavailable"})");
    }
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_TRUE(service.requests().empty());
}

// A base address that is present but unusable still counts as configured, so the mistake surfaces
// as an error on Start. The second address parses as a URL but has the wrong scheme.
TEST_F(AccountClientTest, AnInvalidBaseAddressIsReported) {
    for (std::string base : {"not an address", "ftp://accounts.example.com/"}) {
        AccountClient misconfigured(AccountClientOptions{.base_address = base}, browser,
                                    runtime.executor());
        EXPECT_TRUE(misconfigured.configured());
        EXPECT_EQ(block_on(runtime, misconfigured.execute(AccountAction::Start)),
                  fail("账号服务地址无效。"));
    }
    EXPECT_TRUE(browser.opened().empty());
}

// The whole path: signed out, waiting for the browser, signed in, signed out again, with the
// requests and pages each step may cause.
TEST_F(AccountClientTest, SignsInThroughTheBrowserAndOut) {
    EXPECT_TRUE(client().configured());
    EXPECT_EQ(run(AccountAction::Status), signed_out);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_TRUE(browser.opened()[0].starts_with(service.base_url() + "account/login?state="));

    EXPECT_EQ(status_after_browser(), signed_in());
    auto page = browser.last_page();
    ASSERT_TRUE(page && *page) << (page ? page->error() : "no visit");
    EXPECT_EQ((*page)->status, 200u);
    EXPECT_NE((*page)->body.find("登录成功"), std::string::npos);

    // Signed in: "start" answers without asking anyone, "status" asks the service.
    EXPECT_EQ(run(AccountAction::Start), signed_in());
    EXPECT_EQ(run(AccountAction::Status), signed_in());
    // Has to follow the Status directly, as back() is simply the latest request.
    auto me = service.requests().back();
    EXPECT_EQ(me.path(), "/svc/v1/account/me");
    EXPECT_EQ(me.headers.get("Authorization"), "Bearer token-2");

    EXPECT_EQ(run(AccountAction::Logout), signed_out);
    EXPECT_EQ(service.requests().back().path(), "/svc/v1/account/logout");
    // Without a session both actions answer locally. The count of 1 below shows that the second
    // Logout sent nothing.
    EXPECT_EQ(run(AccountAction::Status), signed_out);
    EXPECT_EQ(run(AccountAction::Logout), signed_out);
    EXPECT_EQ(requests_to("/svc/v1/account/logout"), 1u);
    // Still the one page from the first Start, so the Start made while signed in opened none.
    EXPECT_EQ(browser.opened().size(), 1u);
}

// Scripts one answer to the account request, checks the reply it leads to, then asks again to see
// whether the session survived. Just the 401 ends it; the other failures are reported and leave
// the user signed in.
TEST_F(AccountClientTest, StatusFollowsTheServiceAnswer) {
    struct Case {
        const char* name;
        mockcloud::Reply answer;
        Result<AccountReply> reply;
        bool keeps_session;
    };
    mockcloud::Reply cut;
    cut.fault = mockcloud::Fault::CloseWithoutReply;
    // Carries an extra field, which must be ignored, and an expiry of 7, long past on the
    // fixture's clock. The reply shows that 7, yet the next Status still reaches the service, so
    // the answer's expiry does not end the session.
    mockcloud::Reply other_account =
        mockcloud::Reply::json(R"({"user":{"id":"u-9","email":"e@x","extra":1},"expires_at":7})");
    const std::vector<Case> cases{
        {"401 ends the session", mockcloud::Reply::json("{}", 401), signed_out, false},
        {"422", mockcloud::Reply::json("{}", 422), fail("浏览器授权参数无效，请重新登录。"), true},
        {"429", mockcloud::Reply::json("{}", 429), fail("操作过于频繁，请稍后重试。"), true},
        {"503", mockcloud::Reply::json("{}", 503), fail("账号或邮件服务暂不可用，请稍后重试。"),
         true},
        {"another status", mockcloud::Reply::json("{}", 500), fail(unfinished), true},
        {"no answer", cut, fail(no_connection), true},
        {"not JSON", mockcloud::Reply::text("<html>"), fail(bad_answer), true},
        {"no user", mockcloud::Reply::json(R"({"expires_at":7})"), fail(bad_answer), true},
        {"time as text",
         mockcloud::Reply::json(R"({"user":{"id":"u","email":"e"},"expires_at":"7"})"),
         fail(bad_answer), true},
        {"fractional time",
         mockcloud::Reply::json(R"({"user":{"id":"u","email":"e"},"expires_at":7.5})"),
         fail(bad_answer), true},
        {"any 2xx", other_account, signed_in({User{"u-9", "e@x"}, 7}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new client and a new sign-in, since the case before may have
        // ended the session.
        m_client.reset();
        sign_in();
        // Queued after the sign-in, so that no request made while signing in can use it up.
        service.reply_next(AccountEndpoint::Me, c.answer);
        EXPECT_EQ(run(AccountAction::Status), c.reply);
        auto asked = requests_to("/svc/v1/account/me");
        EXPECT_EQ(run(AccountAction::Status), c.keeps_session ? signed_in() : signed_out);
        // A kept session asks the service once more; an ended one must answer without a request.
        // After the 401 the count stays at asked, after the 503 it becomes asked + 1.
        EXPECT_EQ(requests_to("/svc/v1/account/me"), asked + (c.keeps_session ? 1 : 0));
    }
}

// The expiry second itself no longer belongs to the session: at 4102444799 the client is signed
// in, at 4102444800 it is signed out.
TEST_F(AccountClientTest, ASessionExpiresAtItsSecond) {
    sign_in();
    now = scripted_account.expires_at - 1;
    EXPECT_EQ(run(AccountAction::Status), signed_in());
    // Taken after the last valid Status. An expired session is dropped locally, so neither the
    // Status nor the Logout below may add a request.
    auto asked = service.requests().size();
    now = scripted_account.expires_at;
    EXPECT_EQ(run(AccountAction::Status), signed_out);
    EXPECT_EQ(run(AccountAction::Logout), signed_out);
    EXPECT_EQ(service.requests().size(), asked);
}

// A refused, odd or missing answer to Logout leaves the session in place, so the user can try
// again. Even a 200 counts as unfinished.
TEST_F(AccountClientTest, OnlyA204EndsTheSessionOnSignOut) {
    sign_in();
    service.reply_next(AccountEndpoint::Logout, 200);
    EXPECT_EQ(run(AccountAction::Logout), fail(unfinished));
    service.reply_next(AccountEndpoint::Logout, 429);
    EXPECT_EQ(run(AccountAction::Logout), fail("操作过于频繁，请稍后重试。"));
    mockcloud::Reply cut;
    cut.fault = mockcloud::Fault::CloseWithoutReply;
    service.reply_next(AccountEndpoint::Logout, cut);
    EXPECT_EQ(run(AccountAction::Logout), fail(no_connection));
    // Three failed attempts later the session still works; the next Logout gets the service's
    // normal answer and ends it.
    EXPECT_EQ(run(AccountAction::Status), signed_in());
    EXPECT_EQ(run(AccountAction::Logout), signed_out);
}

// When the code cannot be exchanged for a session, the browser gets a 400 page and the next Status
// gets the reason. That Status uses the failure up, and the one after it says signed_out.
TEST_F(AccountClientTest, AFailedExchangeIsReportedOnceAndTheBrowserToldSo) {
    struct Case {
        const char* name;
        mockcloud::Reply answer;
        std::string text;
    };
    mockcloud::Reply cut;
    cut.fault = mockcloud::Fault::CloseWithoutReply;
    const std::vector<Case> cases{
        {"401", mockcloud::Reply::json("{}", 401), "浏览器授权无效或已过期，请重新登录。"},
        {"422", mockcloud::Reply::json("{}", 422), "浏览器授权参数无效，请重新登录。"},
        {"429", mockcloud::Reply::json("{}", 429), "操作过于频繁，请稍后重试。"},
        {"503", mockcloud::Reply::json("{}", 503), "账号或邮件服务暂不可用，请稍后重试。"},
        {"302 is not followed", mockcloud::Reply::redirect(302, "/svc/v1/account/me"), unfinished},
        {"no answer", cut, no_connection},
        {"no token", mockcloud::Reply::json(R"({"user":{"id":"u","email":"e"},"expires_at":7})"),
         bad_answer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be queued before Start, because the scripted browser visits the page at once and
        // the exchange follows from that.
        service.reply_next(AccountEndpoint::Exchange, c.answer);
        EXPECT_EQ(run(AccountAction::Start), waiting);
        EXPECT_EQ(status_after_browser(), fail(c.text));
        auto page = browser.last_page();
        ASSERT_TRUE(page && *page) << (page ? page->error() : "no visit");
        EXPECT_EQ((*page)->status, 400u);
        EXPECT_NE((*page)->body.find("授权未完成"), std::string::npos);
        EXPECT_EQ(run(AccountAction::Status), signed_out);
    }
    // Covers the redirect case in particular: following the 302 would have produced a request to
    // this path.
    EXPECT_EQ(requests_to("/svc/v1/account/me"), 0u);
}

// The outcome of a finished browser step is held until a Status collects it. A Start in between is
// refused, so it cannot replace an outcome nobody has seen.
TEST_F(AccountClientTest, AFinishedBrowserStepWaitsForAStatus) {
    EXPECT_EQ(run(AccountAction::Start), waiting);
    auto page = browser.last_page(); // the sign-in task has answered the browser
    ASSERT_TRUE(page && *page);
    // Until the task has ended a "start" merely reopens the page; afterwards it refuses.
    browser.set_behaviour(ScriptedBrowser::Behaviour::Ignore);
    // Polled because the browser gets its page slightly before the task ends. Ignoring the page
    // keeps the reopened ones from being visited in that gap.
    ASSERT_TRUE(eventually([&] {
        auto reply = run(AccountAction::Start);
        return reply == fail("请先刷新浏览器登录状态。");
    }));
    EXPECT_EQ(run(AccountAction::Status), signed_in());
    // Counted here and not assumed, since the polling above may have reopened the page a varying
    // number of times.
    auto opened = browser.opened().size();
    EXPECT_EQ(run(AccountAction::Start), signed_in());
    EXPECT_EQ(browser.opened().size(), opened);
}

// While an attempt is pending, Start opens the same address again instead of creating a second
// attempt, so a user who closed the tab can continue.
TEST_F(AccountClientTest, ASecondStartReopensTheSameAttempt) {
    browser.set_behaviour(ScriptedBrowser::Behaviour::Ignore);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    auto opened = browser.opened();
    ASSERT_EQ(opened.size(), 2u);
    // Equal addresses mean the same state, challenge and callback port.
    EXPECT_EQ(opened[0], opened[1]);

    // The reopened page completes the one attempt.
    browser.set_behaviour(ScriptedBrowser::Behaviour::Visit);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    EXPECT_EQ(browser.opened().back(), opened[0]);
    EXPECT_EQ(status_after_browser(), signed_in());
}

// Cancel without an attempt is harmless and reports signed_out. With one, it also has to release
// the loopback port the attempt listens on.
TEST_F(AccountClientTest, CancelEndsTheAttemptAndClosesItsPort) {
    EXPECT_EQ(run(AccountAction::Cancel), signed_out);
    browser.set_behaviour(ScriptedBrowser::Behaviour::Ignore);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    auto address = callback_address(browser.opened().at(0));
    // Shows that the port was open at first; without this the check after the cancel would prove
    // nothing.
    EXPECT_TRUE(test::RawSocket::accepts(address));

    EXPECT_EQ(run(AccountAction::Cancel), signed_out);
    // Polled, as the port may close shortly after Cancel has replied.
    EXPECT_TRUE(eventually([&] { return !test::RawSocket::accepts(address); }));
    EXPECT_EQ(run(AccountAction::Status), signed_out);

    // A fresh attempt afterwards is a new one.
    EXPECT_EQ(run(AccountAction::Start), waiting);
    EXPECT_NE(browser.opened().at(1), browser.opened().at(0));
}

// A failing browser is handled in two ways: it ends an attempt that was just created, but leaves
// one that was already running, whose page may still be open.
TEST_F(AccountClientTest, ABrowserThatCannotOpenDropsTheAttempt) {
    browser.set_behaviour(ScriptedBrowser::Behaviour::Fail);
    EXPECT_EQ(run(AccountAction::Start), fail("无法打开默认浏览器。"));
    auto address = callback_address(browser.opened().at(0));
    // Checked once without polling: the port must be closed by the time Start has returned its
    // error.
    EXPECT_FALSE(test::RawSocket::accepts(address));
    EXPECT_EQ(run(AccountAction::Status), signed_out);

    // Reopening a running attempt keeps it when the browser fails.
    browser.set_behaviour(ScriptedBrowser::Behaviour::Ignore);
    EXPECT_EQ(run(AccountAction::Start), waiting);
    browser.set_behaviour(ScriptedBrowser::Behaviour::Fail);
    EXPECT_EQ(run(AccountAction::Start), fail("无法打开默认浏览器。"));
    EXPECT_EQ(run(AccountAction::Status), waiting);
}

// The browser never visits, so the deadline alone can end the attempt. The timeout is reported
// once, then the client is signed out and the port closed.
TEST_F(AccountClientTest, TheBrowserStepHasADeadline) {
    browser.set_behaviour(ScriptedBrowser::Behaviour::Ignore);
    auto settings = options();
    settings.sign_in_deadline = 1s;
    // Fills m_client directly, before client() would create one with the default deadline.
    m_client.emplace(std::move(settings), browser, runtime.executor());
    EXPECT_EQ(run(AccountAction::Start), waiting);
    EXPECT_EQ(status_after_browser(), fail("浏览器登录已超时，请重新打开登录页面。"));
    EXPECT_EQ(run(AccountAction::Status), signed_out);
    EXPECT_FALSE(test::RawSocket::accepts(callback_address(browser.opened().at(0))));
}

// Pins the JSON the page depends on: the state names, and the account key, which is left out when
// there is no account.
TEST_F(AccountClientTest, RepliesAsThePageReadsThem) {
    const std::vector<std::pair<AccountReply, std::string>> cases{
        {AccountReply{AccountState::Unavailable, std::nullopt}, R"({"state":"unavailable"})"},
        {signed_out, R"({"state":"signed_out"})"},
        {waiting, R"({"state":"waiting_for_browser"})"},
        {signed_in(),
         R"({"state":"signed_in","account":{"user":{"id":"user-1","email":"streamer@example.com"},"expires_at":4102444800}})"},
    };
    // Compares parsed values, so the order of keys does not matter.
    for (const auto& [reply, json] : cases)
        EXPECT_EQ(nlohmann::json(reply), nlohmann::json::parse(json));
    EXPECT_EQ(parse_account_action("logout"), AccountAction::Logout);
    // Action names are case-sensitive; an unknown name gives nullopt.
    EXPECT_EQ(parse_account_action("Logout"), std::nullopt);
}

// The same fixture with the service behind TLS, using a certificate authority made for the tests.
class AccountClientOverTls : public AccountClientTest {
protected:
    // Runs before the base class exists, which is why certificates() is static and touches no
    // member.
    AccountClientOverTls() : AccountClientTest(&certificates()) {}

    AccountClientOptions tls_options() {
        auto settings = options();
        // The client has to be given the test authority explicitly. The browser gets the same file
        // through the base constructor.
        settings.extra_ca_file = certificates().ca_file();
        return settings;
    }

    static const mockcloud::TestCertificates& certificates() {
        // Made on first use and kept until the program ends, so it outlives each fixture that
        // holds a pointer to it.
        static mockcloud::TestCertificates made;
        return made;
    }
};

TEST_F(AccountClientOverTls, SignsInAndOut) {
    // client() would build its options without the extra authority, so the client is set up here
    // before anything else uses it.
    m_client.emplace(tls_options(), browser, runtime.executor());
    EXPECT_TRUE(service.base_url().starts_with("https://"));
    sign_in();
    EXPECT_EQ(run(AccountAction::Status), signed_in());
    EXPECT_EQ(run(AccountAction::Logout), signed_out);
}

} // namespace
} // namespace parlox::account
