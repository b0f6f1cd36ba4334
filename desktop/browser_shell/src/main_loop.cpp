/*
 * Blocks the thread that calls run() until quit() is called from elsewhere, using a flag guarded
 * by a mutex and a condition variable.
 */
#include "parlox/browser_shell/browser_shell.hpp"

#include <condition_variable>
#include <mutex>

namespace parlox::browser_shell {

namespace {

class WaitingLoop final : public MainLoop {
public:
    void run() override {
        std::unique_lock lock(m_mutex);
        // The flag is tested before sleeping, so a quit() that came first still ends run().
        m_changed.wait(lock, [this] { return m_quit; });
    }

    void quit() override {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
};

} // namespace

std::unique_ptr<MainLoop> waiting_loop() {
    return std::make_unique<WaitingLoop>();
}

} // namespace parlox::browser_shell
