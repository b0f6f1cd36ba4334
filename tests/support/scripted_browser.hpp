#pragma once

#include "parlox/browser/browser_opener.hpp"
#include "parlox/net/http.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlox::test {

// Plays the user's browser for the account client: it records every address it is asked
// to open and, when told to, visits it the way a browser would: it loads the login page,
// follows its redirect to the desktop's loopback callback and keeps the page that the
// callback answered with.
class ScriptedBrowser : public browser::BrowserOpener {
public:
    enum class Behaviour {
        Visit,  // load the address and follow redirects
        Ignore, // open nothing (the user looks elsewhere)
        Fail,   // the system has no browser to start
    };

    ScriptedBrowser(Executor executor, std::string extra_ca_file = {})
        : m_executor(std::move(executor)), m_extra_ca_file(std::move(extra_ca_file)) {}

    void set_behaviour(Behaviour behaviour) {
        std::lock_guard lock(m_mutex);
        m_behaviour = behaviour;
    }

    Task<Status> open(std::string url) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        if (m_behaviour == Behaviour::Fail)
            co_return fail("no browser");
        if (m_behaviour == Behaviour::Visit)
            m_visits.push_back(spawn(m_executor, visit(std::move(url), m_extra_ca_file)));
        co_return Status{};
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

    // The page the last visit ended on, once it ended; its failure text if it got none.
    std::optional<Result<HttpResponse>> last_page() const {
        std::lock_guard lock(m_mutex);
        if (m_visits.empty())
            return std::nullopt;
        m_visits.back().wait();
        return m_visits.back().take_result();
    }

private:
    static Task<Result<HttpResponse>> visit(std::string url, std::string extra_ca_file) {
        HttpClientOptions options;
        options.proxy = ProxyMode::Off;
        options.extra_ca_file = std::move(extra_ca_file);
        HttpClient browser(std::move(options));
        co_return co_await browser.request(HttpRequest::get(std::move(url)));
    }

    Executor m_executor;
    std::string m_extra_ca_file;
    mutable std::mutex m_mutex;
    Behaviour m_behaviour = Behaviour::Visit;
    std::vector<std::string> m_opened;
    mutable std::vector<TaskHandle<Result<HttpResponse>>> m_visits;
};

} // namespace parlox::test
