#pragma once

#include "parlox/net/loopback.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parlox::account {

// 32 random bytes in base64url without padding: 43 characters. Fails with
// "无法生成登录验证参数。" when the system's random source does.
Result<std::string> nonce();

// The S256 code challenge of a proof key: base64url without padding of its SHA-256.
std::string code_challenge(std::string_view code_verifier);

// The code of an acceptable callback request line ("GET /account/callback?code=..&state=..
// HTTP/1.1" with exactly those two query pairs, the state matching and the code 43
// base64url characters); nothing for any other line.
std::optional<std::string> callback_code(std::string_view request_line,
                                         std::string_view redirect_uri, std::string_view state);

// The first line of the next request head on the connection, without its line end.
// Fails when the head does not arrive within 2 seconds, holds 8192 bytes without ending,
// or is not valid UTF-8.
Task<Result<std::string>> request_line(const LoopbackConnection& connection);

enum class CallbackPage { Success, Failure };

// Answers the browser with the page, within 2 seconds, and closes the connection. Never
// fails: a browser that went away simply gets nothing.
Task<void> finish(LoopbackConnection connection, CallbackPage page);

// What the browser brought back: its connection, still open for the answer page, and the
// one-time code.
struct Callback {
    LoopbackConnection connection;
    std::string code;
};

// One sign-in attempt through the system browser: a listener on the loopback interface,
// a PKCE proof key (S256) and the login page's address that carries the challenge.
//
// Threading: owned and used by one task; moving it to the sign-in task is the hand-over.
class BrowserLogin {
public:
    // Binds the callback listener (127.0.0.1, else ::1) and builds the login address
    // against the account service's base URL. Fails with the user-facing text.
    static Result<BrowserLogin> create(std::string_view base_address, Executor executor);

    // "http://127.0.0.1:<port>/account/callback"
    const std::string& redirect_uri() const { return m_redirect_uri; }
    const std::string& code_verifier() const { return m_code_verifier; }
    const std::string& state() const { return m_state; }
    // The login page with "state", "code_challenge" and "redirect_uri" in its query.
    const std::string& login_url() const { return m_login_url; }

    // Serves connections one after another until one brings an acceptable callback.
    // Silent, slow or oversized requests are dropped, other requests get the failure page.
    // Ends early only when the listener fails; the caller bounds the wait.
    Task<Result<Callback>> wait() const;

private:
    BrowserLogin(LoopbackListener listener, std::string redirect_uri, std::string code_verifier,
                 std::string state, std::string login_url);

    LoopbackListener m_listener;
    std::string m_redirect_uri;
    std::string m_code_verifier;
    std::string m_state;
    std::string m_login_url;
};

} // namespace parlox::account
