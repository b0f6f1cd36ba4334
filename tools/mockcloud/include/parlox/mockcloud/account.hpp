#pragma once

#include "parlox/mockcloud/server.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace parlox::mockcloud {

// Who the simulated account service signs in.
struct AccountScript {
    // Where the service's paths begin on the server; ends with "/".
    std::string prefix = "/";
    std::string user_id = "user-1";
    std::string email = "streamer@example.com";
    std::int64_t expires_at = 4102444800; // 2100-01-01
    // Serve TLS with these certificates.
    const TestCertificates* tls = nullptr;
};

enum class AccountEndpoint { Exchange, Me, Logout };

// The Parlox account service on 127.0.0.1 for tests: the login page, which signs the user
// in at once and redirects the browser to the desktop's loopback callback with a one-time
// code, the code exchange (checking the PKCE proof key), the current account and the
// sign-out. Well-formed requests are answered from the script unless a reply was queued.
class AccountService {
public:
    explicit AccountService(AccountScript script = {});
    ~AccountService();

    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // "http://127.0.0.1:<port>" (https with TLS) followed by the prefix.
    std::string base_url() const;

    // The next well-formed request to the endpoint gets this status (with a small JSON
    // error body; none for 204), or exactly this reply. Queued replies are used in order.
    void reply_next(AccountEndpoint endpoint, unsigned status);
    void reply_next(AccountEndpoint endpoint, Reply reply);

    // Every request, in arrival order.
    std::vector<Request> requests() const;
    // What was wrong with malformed requests; empty while the client behaves.
    std::vector<std::string> problems() const;

private:
    struct Grant {
        std::string code_challenge;
        std::string redirect_uri;
    };

    Reply handle(const Request& request);
    Reply login(const Request& request);
    Reply exchange(const Request& request);
    Reply me(const Request& request);
    Reply logout(const Request& request);
    // The bearer token of the request if the service issued it and it is still valid.
    bool authorised(const Request& request, AccountEndpoint endpoint);
    std::optional<Reply> queued(AccountEndpoint endpoint);
    Reply refuse(unsigned status, std::string problem);
    std::string status_json() const;

    AccountScript m_script;
    mutable std::mutex m_mutex;
    std::map<AccountEndpoint, std::vector<Reply>> m_queued;
    std::map<std::string, Grant, std::less<>> m_grants; // by one-time code
    std::set<std::string, std::less<>> m_tokens;
    unsigned m_issued = 0;
    std::vector<std::string> m_problems;
    std::unique_ptr<MockServer> m_server; // last: stops before the rest goes
};

} // namespace parlox::mockcloud
