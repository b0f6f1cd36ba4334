#pragma once

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parlox {

// One connection accepted by a LoopbackListener. Destroying it closes the socket without
// a word to the peer.
//
// Threading: one task at a time uses a connection; its operations run on the awaiting
// task's executor and stop when that task is cancelled.
class LoopbackConnection {
public:
    struct State;

    LoopbackConnection(LoopbackConnection&&) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&&) noexcept;
    ~LoopbackConnection();

    // Reads until the buffer holds a blank line (CR LF CR LF) and gives every byte read,
    // including any that followed the blank line in the same piece. Reads pieces of at
    // most 512 bytes. Fails when the peer closes first, when the buffer reaches max_bytes
    // without the blank line, or when `limit` passes.
    Task<Result<std::string>> read_head(std::size_t max_bytes,
                                        std::chrono::milliseconds limit) const;

    // Writes the bytes within `limit`, then closes the connection. A write that fails or
    // runs out of time is ignored: the connection closes all the same.
    Task<void> answer_and_close(std::string bytes, std::chrono::milliseconds limit) const;

private:
    friend class LoopbackListener;
    explicit LoopbackConnection(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// A TCP listener on a loopback address with a port of the system's choice, for a browser
// on this machine to call back. Destroying it closes the port.
//
// Threading: like LoopbackConnection; accepted connections may outlive the listener.
class LoopbackListener {
public:
    struct State;

    // Binds to the first host of the list that can be bound ("127.0.0.1", "::1"), port 0.
    // Fails with the last host's error when none can.
    static Result<LoopbackListener> bind(Executor executor, const std::vector<std::string>& hosts);

    LoopbackListener(LoopbackListener&&) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) noexcept;
    ~LoopbackListener();

    // The bound socket address as the system gives it: "127.0.0.1:41234", or
    // "[::1]:41234" for IPv6.
    Result<std::string> local_address() const;

    // The next connection. A failure here is a failure of the listener itself.
    Task<Result<LoopbackConnection>> accept() const;

private:
    explicit LoopbackListener(std::shared_ptr<State> state);
    static Task<Result<LoopbackConnection>> accept_next(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace parlox
