#pragma once

#include "parlox/runtime/detail/wait_list.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace parlox {

enum class TaskOutcome {
    Running,
    // The task returned.
    Completed,
    // The task was aborted and ended by an exception (its cancellation), or never started
    // because its run time was shutting down.
    Cancelled,
    // An exception ended the task without an abort.
    Failed,
};

namespace detail {

struct Canceller;

// What a spawned task shares with its handle. The run time finishes it once, on the
// task's strand, after the task's frames are gone.
class TaskControl : public WaitCore, public std::enable_shared_from_this<TaskControl> {
public:
    void request_abort();
    TaskOutcome outcome();
    void blocking_wait();
    static Task<void> join(std::shared_ptr<TaskControl> control);
    // Rethrows what ended a task that did not complete.
    void rethrow_failure();

    // Used by the run time only.
    void attach(std::shared_ptr<Canceller> canceller);
    void finish(std::exception_ptr error);
    void cancel_unstarted();

private:
    std::shared_ptr<Canceller> m_canceller;
    TaskOutcome m_outcome = TaskOutcome::Running;
    bool m_abort_requested = false;
    std::exception_ptr m_failure;
    WaitList m_joiners;
};

template <typename T> struct TaskState : TaskControl { std::optional<T> value; };

template <> struct TaskState<void> : TaskControl {};

void launch(Executor executor, std::shared_ptr<TaskControl> control, Task<void> body);

template <typename T> Task<void> run_to_end(std::shared_ptr<TaskState<T>> state, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        auto value = co_await std::move(task);
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
    }
}

} // namespace detail

// Owns one spawned task. Destroying or overwriting a handle that still owns its task
// aborts the task (without waiting), so dropping a handle cancels the work behind it.
//
// Threading: abort(), finished(), outcome() and wait() may be called from any thread;
// wait() must not run on a run time thread. The handle itself is not shared between
// threads without a lock.
template <typename T = void> class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}

    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            abort();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~TaskHandle() { abort(); }

    // False for a default-made, moved-from or detached handle.
    bool valid() const { return m_state != nullptr; }

    // Requests cancellation and returns at once. The task's pending await (timer, queue,
    // socket, mutex) ends with operation_aborted and its frames unwind.
    void abort() {
        if (m_state)
            m_state->request_abort();
    }

    // Lets the task run on by itself; the handle becomes empty.
    void detach() { m_state.reset(); }

    // An empty handle reports Cancelled: nothing of it is running.
    TaskOutcome outcome() const { return m_state ? m_state->outcome() : TaskOutcome::Cancelled; }
    bool finished() const { return outcome() != TaskOutcome::Running; }

    // Blocks a plain thread until the task has ended, however it ended.
    void wait() const {
        if (m_state)
            m_state->blocking_wait();
    }

    // Waits from another task until this one has ended. Cancelling the joiner leaves
    // this task running.
    Task<void> join() const {
        if (!m_state)
            return detail::TaskControl::join(nullptr);
        return detail::TaskControl::join(m_state);
    }

    // The task's value once it has completed; nothing while it runs, when it did not
    // complete, or when the value was already taken.
    std::optional<T> take_result() requires(!std::is_void_v<T>) {
        if (!m_state)
            return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->value, std::nullopt);
    }

private:
    template <typename U> friend U block_on(Runtime&, Task<U>);

    std::shared_ptr<detail::TaskState<T>> m_state;
};

// Starts `task` on a strand of its own over `executor` (or the run time). Any thread.
template <typename T> TaskHandle<T> spawn(Executor executor, Task<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>();
    detail::launch(std::move(executor), state, detail::run_to_end(state, std::move(task)));
    return TaskHandle<T>(std::move(state));
}

template <typename T> TaskHandle<T> spawn(Runtime& runtime, Task<T> task) {
    return spawn(runtime.executor(), std::move(task));
}

// Runs `task` to its end from a plain thread and returns its value; whatever ended the
// task otherwise (cancellation, an exception) is rethrown here.
template <typename T> T block_on(Runtime& runtime, Task<T> task) {
    auto handle = spawn(runtime, std::move(task));
    handle.wait();
    if (handle.outcome() != TaskOutcome::Completed)
        handle.m_state->rethrow_failure();
    if constexpr (!std::is_void_v<T>)
        return std::move(*handle.take_result());
}

} // namespace parlox
