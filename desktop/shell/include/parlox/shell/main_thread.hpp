#pragma once

#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task.hpp"

#include <functional>
#include <utility>

namespace parlox::shell {

// Runs `work` on the GTK main thread, at the loop's next turn. Any thread.
//
// The main thread holds the default main context for the life of the program (see
// MainContextOwner), so this never runs `work` on the calling thread: without that,
// g_main_context_invoke runs the function right away on any thread that can take the
// context, for example once the loop has ended.
void post_to_main(std::function<void()> work);

// Holds the default main context on the main thread from start-up to exit.
class MainContextOwner {
public:
    MainContextOwner();
    ~MainContextOwner();
    MainContextOwner(const MainContextOwner&) = delete;
    MainContextOwner& operator=(const MainContextOwner&) = delete;

    // Runs whatever was posted and is still waiting, without blocking: after the run time
    // has stopped, so nothing posted is left behind.
    static void drain();
};

// From a task: runs `work` on the main thread and resumes with its value.
template <typename T> Task<T> on_main(std::function<T()> work) {
    OneShot<T> done;
    post_to_main([work = std::move(work), done]() mutable { done.set(work()); });
    co_return co_await done.wait();
}

} // namespace parlox::shell
