#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>

namespace parlox {

// Where tasks run. Tasks spawned on it get a strand of their own, so one task never
// runs on two threads at once.
using Executor = boost::asio::any_io_executor;

// One io_context driven by a small pool of threads.
//
// Threading: every member may be called from any thread, except that the destructor and
// shutdown() must not run on one of this run time's own threads.
class Runtime {
public:
    explicit Runtime(std::size_t thread_count = default_thread_count());
    // Shuts down.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process-wide run time, started on first use and shut down at exit.
    static Runtime& shared();

    // One thread fewer than the cores this process may use (its affinity, not the
    // machine's count), at least one and at most four.
    static std::size_t default_thread_count();

    Executor executor() const;

    // Aborts every task still running, waits until all of them have ended (their
    // frames released), then joins the threads. Tasks spawned afterwards never run and
    // their handles report TaskOutcome::Cancelled. Idempotent. A task that ignores
    // cancellation keeps this waiting.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace parlox
