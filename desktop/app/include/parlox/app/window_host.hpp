#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

namespace parlox::app {

// The windows of the program as the commands see them.
//
// Threading: called from tasks on the run time; a host with windows hands the work to its
// GUI thread and answers from there.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Opens the captions window, or restores and shows the one that exists.
    virtual Task<Status> open_captions() = 0;
};

} // namespace parlox::app
