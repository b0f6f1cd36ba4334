#pragma once

#include "parlox/mockcloud/server.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mockcloud {

// What a streaming simulator saw: one record per client connection, and every way a
// client broke the protocol. Thread-safe.
template <class Connection> class ConnectionLog {
public:
    // Records a new connection; the index is its place in connections().
    std::size_t open(const Request& handshake) {
        std::lock_guard lock(m_mutex);
        m_connections.push_back(Connection{.handshake = handshake});
        return m_connections.size() - 1;
    }

    template <class Change> void update(std::size_t index, Change change) {
        std::lock_guard lock(m_mutex);
        change(m_connections[index]);
    }

    void problem(std::string text) {
        std::lock_guard lock(m_mutex);
        m_problems.push_back(std::move(text));
    }

    std::vector<Connection> connections() const {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

    std::vector<std::string> problems() const {
        std::lock_guard lock(m_mutex);
        return m_problems;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
    std::vector<std::string> m_problems;
};

// What is wrong with a WebSocket handshake that must reach `path` with
// "Authorization: <scheme> <key>", or nothing. An empty `api_key` accepts any key.
inline std::string check_bearer_handshake(const Request& handshake, std::string_view path,
                                          std::string_view scheme, std::string_view api_key) {
    if (handshake.path() != path)
        return "the path is " + handshake.path();
    auto authorization = std::string(handshake.headers.get("Authorization").value_or(""));
    auto prefix = std::string(scheme) + " ";
    if (!authorization.starts_with(prefix))
        return "Authorization does not start with \"" + prefix + "\"";
    auto key = authorization.substr(prefix.size());
    if (key.find_first_not_of(' ') == std::string::npos)
        return "Authorization carries no key";
    if (!api_key.empty() && key != api_key)
        return "Authorization carries the wrong key";
    return {};
}

} // namespace parlox::mockcloud
