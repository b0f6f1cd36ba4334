// Who the console's site serves what, and the command line of the browser's windows.

#include "parlox/browser_shell/app_windows.hpp"
#include "parlox/browser_shell/console_site.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlox::browser_shell {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";
const std::string host = "127.0.0.1:47631";

// By default a plain GET with no origin, as for loading a page. An empty label leaves the query
// out altogether instead of sending an empty one.
overlay::Request request(std::string path, std::string origin = "", std::string label = "",
                         std::string method = "GET") {
    overlay::Request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.host = host;
    made.origin = std::move(origin);
    if (!label.empty())
        made.query = {{"label", std::move(label)}};
    return made;
}

// Turns each kind of route into text, so that one table can cover them all. The mark "(with the
// token)" tells a refusal made after the token was accepted from one made without it. A further
// kind of route would make std::get throw here.
std::string describe(const Route& route) {
    if (auto* file = std::get_if<ServeFile>(&route))
        return "file " + file->name;
    if (auto* socket = std::get_if<OpenSocket>(&route))
        return "socket " + socket->label;
    const auto& refused = std::get<Refuse>(route);
    return refused.status + (refused.authorised ? " (with the token)" : "");
}

TEST(ConsoleSite, ServesOnlyWithTheTokenAndSocketsOnlyToItsOwnPages) {
    const std::string page = "/console/" + token + "/";
    const std::string own = "http://" + host;
    struct Case {
        overlay::Request request;
        std::string route;
    };
    const Case cases[] = {
        {request(page + "index.html"), "file index.html"},
        {request(page + "app.js"), "file app.js"},
        {request(page + "missing.js"), "file missing.js"},
        {request("/console/" + std::string(32, '0') + "/index.html"), "403 Forbidden"},
        {request("/console/" + token.substr(1) + "/index.html"), "403 Forbidden"},
        {request("/console/" + token), "403 Forbidden"},
        {request("/console/"), "403 Forbidden"},
        {request(page + "index.html", "", "", "POST"), "405 Method Not Allowed (with the token)"},
        {request(page + "socket", own, "main"), "socket main"},
        {request(page + "socket", "HTTP://127.0.0.1:47631", "captions"), "socket captions"},
        {request(page + "socket", "", "main"), "403 Forbidden (with the token)"},
        {request(page + "socket", "http://evil.example", "main"), "403 Forbidden (with the token)"},
        {request(page + "socket", "http://localhost:47631", "main"),
         "403 Forbidden (with the token)"},
        {request(page + "socket", own + "/", "main"), "403 Forbidden (with the token)"},
        {request(page + "socket", own, "other"), "400 Bad Request (with the token)"},
        {request(page + "socket", own), "400 Bad Request (with the token)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(route(c.request, token)), c.route)
            << c.request.path << " from " << c.request.origin;
}

TEST(ConsoleSite, TheAddressAndPolicyNameOnlyThisStartsPlaces) {
    // The label and the size travel in the query, so the page can read them from its own address.
    EXPECT_EQ(page_url(47631, token, {captions_label, 520, 210}),
              "http://127.0.0.1:47631/console/" + token +
                  "/index.html?label=captions&width=520&height=210");
    // A host and token unlike the others here, to show that the policy is built from what is
    // passed in. The ";" in each search marks the end of a directive, so an extra source after the
    // expected one would fail the test.
    auto policy = page_policy("localhost:5", "t");
    EXPECT_NE(policy.find("connect-src ws://localhost:5/console/t/socket;"), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("default-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
}

TEST(AppWindows, AsksTheBrowserForAnApplicationWindowOfItsOwnProfile) {
    AppWindow window{captions_label, "http://127.0.0.1:1/x", 520, 210};
    // Compared as a whole, so the order and number of arguments count too. Each flag and its value
    // form one argument, which leaves no spaces to quote.
    const process::CommandLine expected{"/usr/bin/chromium",
                                        "--app=http://127.0.0.1:1/x",
                                        "--user-data-dir=/data/browser",
                                        "--window-size=520,210",
                                        "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync"};
    EXPECT_EQ(app_window_command("/usr/bin/chromium", "/data/browser", window, false), expected);
    auto as_root = expected;
    // The last parameter tells whether the browser would run as root. Chromium does not start as
    // root with its sandbox on, so this flag is added then, and only then.
    as_root.push_back("--no-sandbox");
    EXPECT_EQ(app_window_command("/usr/bin/chromium", "/data/browser", window, true), as_root);
}

} // namespace
} // namespace parlox::browser_shell
