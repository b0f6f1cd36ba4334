/*
 * Serves commands over a channel of text lines: one request a line in, one reply a line out.
 * `serve_lines` reads on the calling thread, cuts the bytes with `LineSplitter` and spawns a task
 * for each request, so replies can come in another order than the requests. It returns after the
 * input has ended and every task is done.
 */
#include "parlox/app/line_bridge.hpp"

#include "parlox/commands/protocol.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace parlox::app {

namespace {

class Output {
public:
    explicit Output(LineChannel& channel) : m_channel(channel) {}

    // Tasks reply at the same time. The newline joins the text before the single write under the
    // lock, so two replies cannot mix within a line.
    void reply(std::string text) {
        text += '\n';
        std::lock_guard lock(m_mutex);
        m_channel.write(text);
    }

private:
    std::mutex m_mutex;
    LineChannel& m_channel;
};

Task<void> run_request(const commands::CommandRouter* router, std::shared_ptr<Output> output,
                       std::string request) {
    output->reply(co_await commands::serve_request(*router, std::move(request)));
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

} // namespace

// With a limit of 4, `abcdef\nok\n` gives one `nullopt` and then `ok`; a line of exactly 4 bytes
// passes. The rest of an overlong line is dropped up to its newline, even across several calls, so
// it is reported once and never stored.
void LineSplitter::feed(std::string_view bytes, const Take& take) {
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        auto piece = bytes.substr(0, end);
        if (!m_skipping && m_line.size() + piece.size() > m_limit) {
            m_line.clear();
            m_skipping = true;
            take(std::nullopt);
        }
        if (!m_skipping)
            m_line.append(piece);
        if (end == std::string_view::npos)
            return;
        if (!m_skipping)
            take(std::exchange(m_line, {}));
        m_skipping = false;
        bytes.remove_prefix(end + 1);
    }
}

// A last line without a newline still counts as a request. An overlong one was reported when it
// passed the limit.
void LineSplitter::finish(const Take& take) {
    if (!m_skipping && !m_line.empty())
        take(std::exchange(m_line, {}));
    m_skipping = false;
}

void serve_lines(const commands::CommandRouter& router, Executor executor, LineChannel& channel) {
    auto output = std::make_shared<Output>(channel);
    std::vector<TaskHandle<>> running;
    auto take = [&](std::optional<std::string> line) {
        if (!line) {
            output->reply(commands::reply_without_id(commands::request_too_long));
            return;
        }
        if (blank(*line))
            return;
        // Drops the handles of finished requests, so a long session does not pile them up.
        std::erase_if(running, [](const TaskHandle<>& task) { return task.finished(); });
        running.push_back(spawn(executor, run_request(&router, output, std::move(*line))));
    };
    LineSplitter lines(commands::max_request_bytes);
    std::vector<char> buffer(64 * 1024);
    while (auto got = channel.read(buffer))
        lines.feed({buffer.data(), got}, take);
    lines.finish(take);
    // The tasks use the caller's router and channel through a pointer and a reference, so they
    // must end before this returns.
    for (const auto& task : running)
        task.wait();
}

} // namespace parlox::app
