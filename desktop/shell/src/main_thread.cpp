/*
 * Moves a callable to the heap and runs it once on the thread that owns GLib's default context, at
 * once if that is the caller.
 */
#include "parlox/shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace parlox::shell {

namespace {

gboolean run_work(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void post_to_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work,
                               new std::function<void()>(std::move(work)), delete_work);
}

MainContextOwner::MainContextOwner() {
    // While no thread owns the context, g_main_context_invoke_full may acquire it and run the work
    // on the posting thread.
    g_main_context_acquire(g_main_context_default());
}

MainContextOwner::~MainContextOwner() {
    drain();
    g_main_context_release(g_main_context_default());
}

void MainContextOwner::drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace parlox::shell
