#pragma once

#include "parlox/commands/router.hpp"
#include "parlox/runtime/runtime.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox::app {

// Where the line bridge's requests come from and its replies go.
//
// Threading: read() is called on the serving thread only, write() from tasks, one call at
// a time.
class LineChannel {
public:
    virtual ~LineChannel() = default;

    // Waits for the next bytes of input and puts them into `buffer`; 0 at the end of the
    // input, and also once nobody reads the replies any more.
    virtual std::size_t read(std::span<char> buffer) = 0;

    // Writes the text whole; a failure is dropped, since the reader has gone.
    virtual void write(std::string_view text) = 0;
};

// Standard input and output. From the first call on, the process ignores SIGPIPE: a
// reply to a reader that went away fails instead of killing the program with its runs.
std::unique_ptr<LineChannel> standard_streams();

// Cuts a stream of bytes into lines of at most `limit` bytes without their newlines. A
// longer line is reported once, as soon as it passes the limit, and skipped up to its
// newline without being held.
class LineSplitter {
public:
    // A whole line, or nothing for one past the limit.
    using Take = std::function<void(std::optional<std::string> line)>;

    explicit LineSplitter(std::size_t limit) : m_limit(limit) {}

    void feed(std::string_view bytes, const Take& take);
    // The end of the input: a last line that had no newline.
    void finish(const Take& take);

private:
    std::size_t m_limit;
    std::string m_line;
    bool m_skipping = false;
};

// The commands over lines of JSON, for tests, scripts and automation: each line read is
// one request of the bridges' protocol (parlox/commands/protocol.hpp), each reply written
// one line, in the order the commands finish. A line longer than the protocol's limit is
// refused without being read whole. Returns at the end of the input (or once the replies
// have no reader), when every request read has been answered.
//
// Threading: runs on a plain thread (never the run time's); the commands run as tasks on
// `executor`, which write their replies under a lock.
void serve_lines(const commands::CommandRouter& router, Executor executor, LineChannel& channel);

} // namespace parlox::app
