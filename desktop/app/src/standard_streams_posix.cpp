#include "parlox/app/line_bridge.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace parlox::app {

namespace {

class StandardStreams final : public LineChannel {
public:
    StandardStreams() { std::signal(SIGPIPE, SIG_IGN); }

    std::size_t read(std::span<char> buffer) override {
        for (;;) {
            // The output is watched too: a reader that closed its end shows there (an error
            // on a pipe, a hang-up on a socket or terminal) even while no reply is due.
            pollfd ends[] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
            if (::poll(ends, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 0;
            }
            if (ends[1].revents != 0)
                return 0;
            if (ends[0].revents == 0)
                continue;
            auto got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    }

    void write(std::string_view text) override {
        while (!text.empty()) {
            auto written = ::write(STDOUT_FILENO, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }
};

} // namespace

std::unique_ptr<LineChannel> standard_streams() {
    return std::make_unique<StandardStreams>();
}

} // namespace parlox::app
