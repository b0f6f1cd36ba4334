#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/cores.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;

namespace parlox {

namespace {

thread_local bool t_on_runtime_thread = false;

} // namespace

namespace detail {

bool on_runtime_thread() {
    return t_on_runtime_thread;
}

// The tasks alive on one io_context, so that shutting down can abort them all.
class TaskRegistry : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit TaskRegistry(asio::execution_context& context) : service(context) {}

    // Registers the task and posts its start, or refuses once the run time is shutting
    // down. Both under the lock, so a shutdown either sees the task or refuses it, and a
    // registered task's pending start keeps the threads running until it has begun.
    template <typename Start>
    bool start(const std::shared_ptr<TaskControl>& task, const asio::strand<Executor>& strand,
               Start start) {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_tasks.emplace(task.get(), task);
        asio::post(strand, std::move(start));
        return true;
    }

    void remove(const TaskControl* task) {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(task);
    }

    void close_and_abort_all() {
        std::vector<std::shared_ptr<TaskControl>> alive;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            for (auto& entry : m_tasks) {
                if (auto strong = entry.second.lock())
                    alive.push_back(std::move(strong));
            }
        }
        for (auto& task : alive)
            task->request_abort();
    }

private:
    void shutdown() override {}

    std::mutex m_mutex;
    bool m_closed = false;
    std::unordered_map<const TaskControl*, std::weak_ptr<TaskControl>> m_tasks;
};

// The task's strand and the signal bound to its co_spawn. The signal is only touched on
// the strand, as cancellation signals are not thread-safe.
struct Canceller {
    explicit Canceller(asio::strand<Executor> task_strand) : strand(std::move(task_strand)) {}

    asio::strand<Executor> strand;
    asio::cancellation_signal signal;
};

void TaskControl::attach(std::shared_ptr<Canceller> canceller) {
    std::lock_guard lock(mutex);
    m_canceller = std::move(canceller);
}

void TaskControl::request_abort() {
    std::shared_ptr<Canceller> canceller;
    {
        std::lock_guard lock(mutex);
        if (m_outcome != TaskOutcome::Running || !m_canceller)
            return;
        m_abort_requested = true;
        canceller = m_canceller;
    }
    asio::post(canceller->strand, [self = shared_from_this(), canceller] {
        // finish() runs on this strand too, so a finished task is never signalled.
        if (self->outcome() == TaskOutcome::Running)
            canceller->signal.emit(asio::cancellation_type::all);
    });
}

void TaskControl::cancel_unstarted() {
    {
        std::lock_guard lock(mutex);
        m_abort_requested = true;
    }
    finish(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
}

TaskOutcome TaskControl::outcome() {
    std::lock_guard lock(mutex);
    return m_outcome;
}

void TaskControl::blocking_wait() {
    blocking_wait_until(*this, [&] { return m_outcome != TaskOutcome::Running; });
}

Task<void> TaskControl::join(std::shared_ptr<TaskControl> control) {
    if (!control)
        co_return;
    auto ended = [&] {
        return control->m_outcome != TaskOutcome::Running;
    };
    co_await wait_until(control, control->m_joiners, ended);
}

void TaskControl::rethrow_failure() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex);
        failure = m_failure;
    }
    if (failure)
        std::rethrow_exception(failure);
    throw boost::system::system_error(asio::error::operation_aborted);
}

void TaskControl::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    // Each kind of operation reports its cancellation with an error of its own, so what
    // counts is whether an abort was asked for.
    if (!error)
        m_outcome = TaskOutcome::Completed;
    else
        m_outcome = m_abort_requested ? TaskOutcome::Cancelled : TaskOutcome::Failed;
    m_failure = std::move(error);
    m_joiners.wake_all();
    changed.notify_all();
}

void launch(Executor executor, std::shared_ptr<TaskControl> control, Task<void> body) {
    auto& registry =
        asio::use_service<TaskRegistry>(asio::query(executor, asio::execution::context));
    auto canceller = std::make_shared<Canceller>(asio::make_strand(executor));
    control->attach(canceller);
    // co_spawn installs its handler in the signal's slot, so it runs on the strand like
    // every emission; no abort can be posted before this start.
    auto start = [control, canceller, &registry, body = std::move(body)]() mutable {
        auto on_end = [control, &registry](std::exception_ptr error) {
            registry.remove(control.get());
            control->finish(std::move(error));
        };
        asio::co_spawn(canceller->strand, std::move(body),
                       asio::bind_cancellation_slot(canceller->signal.slot(), std::move(on_end)));
    };
    if (!registry.start(control, canceller->strand, std::move(start)))
        control->cancel_unstarted();
}

} // namespace detail

struct Runtime::Impl {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::mutex shutdown_mutex;
};

Runtime::Runtime(std::size_t thread_count) : m_impl(std::make_unique<Impl>()) {
    m_impl->work.emplace(m_impl->io.get_executor());
    for (std::size_t index = 0; index < std::max<std::size_t>(thread_count, 1); ++index) {
        m_impl->threads.emplace_back([io = &m_impl->io] {
            t_on_runtime_thread = true;
            io->run();
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

std::size_t Runtime::default_thread_count() {
    // A core is left to the device threads, the window and the local services; and a pool
    // with an idle thread wakes it for nearly every hand-over between tasks, which is most
    // of what the workers do (docs/runtime.md).
    return std::clamp<std::size_t>(usable_cores() - 1, 1, 4);
}

Executor Runtime::executor() const {
    return m_impl->io.get_executor();
}

void Runtime::shutdown() {
    assert(!detail::on_runtime_thread() && "a run time cannot join its own threads");
    std::lock_guard lock(m_impl->shutdown_mutex);
    asio::use_service<detail::TaskRegistry>(static_cast<asio::execution_context&>(m_impl->io))
        .close_and_abort_all();
    // The threads return once the aborted tasks have unwound and nothing else is pending.
    m_impl->work.reset();
    for (auto& thread : m_impl->threads)
        thread.join();
    m_impl->threads.clear();
}

} // namespace parlox
