#include "parlox/runtime/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace parlox {

void name_this_thread(std::string_view name) {
    // Linux refuses a name longer than 15 bytes instead of shortening it.
    const std::string shortened(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

} // namespace parlox
