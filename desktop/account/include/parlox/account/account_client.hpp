#pragma once

#include "parlox/browser/browser_opener.hpp"
#include "parlox/net/http.hpp"
#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlox::account {

// Records of the account service (its own member names in JSON).
struct User {
    std::string id;
    std::string email;

    bool operator==(const User&) const = default;
};

struct AccountStatus {
    User user;
    std::int64_t expires_at = 0; // Unix time in seconds

    bool operator==(const AccountStatus&) const = default;
};

// A session: the bearer token, kept in memory only, and the account it belongs to.
struct SignedIn {
    std::string token;
    AccountStatus status;
};

// {"user": {"id": ..., "email": ...}, "expires_at": ...}
void to_json(nlohmann::json& out, const AccountStatus& status);

enum class AccountAction { Status, Start, Cancel, Logout };

// The action as the page names it ("status", "start", "cancel", "logout"); nothing for
// any other name.
std::optional<AccountAction> parse_account_action(std::string_view name);

enum class AccountState { Unavailable, SignedOut, SignedIn, WaitingForBrowser };

struct AccountReply {
    AccountState state = AccountState::SignedOut;
    std::optional<AccountStatus> account; // with SignedIn only

    bool operator==(const AccountReply&) const = default;
};

// {"state": "unavailable" | "signed_out" | "waiting_for_browser"} or
// {"state": "signed_in", "account": <AccountStatus>}
void to_json(nlohmann::json& out, const AccountReply& reply);

// The account service address this build was given (the CMake setting
// PARLOX_ACCOUNT_BASE_URL); empty when it has none.
std::string build_base_address();

struct AccountClientOptions {
    // The account service's base URL; empty: the build has no account service and every
    // action answers "unavailable".
    std::string base_address = build_base_address();
    // A PEM file of CA certificates trusted beside the system's (local simulators over TLS).
    std::string extra_ca_file;
    // How long a sign-in waits for the browser.
    std::chrono::seconds sign_in_deadline{600};
    // Seconds since 1970 (0 before it); the system clock unless a test sets one.
    std::function<std::int64_t()> unix_now;
};

// The desktop's sign-in to the Parlox account service: a browser sign-in that ends in a
// bearer token, kept in memory only, checked against the service and given up on sign-out.
//
// Threading: execute() may be awaited from any task; actions run one at a time, each
// holding the client's lock for its whole run, network calls included. A sign-in runs as
// a task of its own that does not touch the client. configured() may be called from any
// thread. Destroying the client aborts a sign-in in progress; the opener must outlive it.
class AccountClient {
public:
    AccountClient(AccountClientOptions options, browser::BrowserOpener& opener, Executor executor);

    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // Whether this build knows an account service.
    bool configured() const { return !m_options.base_address.empty(); }

    // Runs one action; the reply, or the user-facing text of its failure.
    Task<Result<AccountReply>> execute(AccountAction action);

private:
    // The service's addresses, resolved against the base address.
    struct Endpoints {
        std::string me;
        std::string logout;
        std::string exchange;
    };
    struct PendingBrowser {
        std::string login_url;
        TaskHandle<Result<SignedIn>> task;
    };

    Task<Result<AccountReply>> status();
    Task<Result<AccountReply>> start();
    AccountReply cancel();
    Task<Result<AccountReply>> logout();
    const HttpClient& http();

    AccountClientOptions m_options;
    std::optional<Endpoints> m_endpoints; // none when the base address is not a valid URL
    browser::BrowserOpener& m_opener;
    Executor m_executor;
    AsyncMutex m_mutex;
    std::optional<HttpClient> m_http;
    std::optional<SignedIn> m_session;
    std::optional<PendingBrowser> m_pending;
};

} // namespace parlox::account
