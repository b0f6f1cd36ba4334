#pragma once

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace parlox::test {

struct Finished {
    int status = -1; // the exit status, or -1 for anything but a normal exit
    std::string output;
};

// Runs a command line through the system's shell, its output and errors together.
// `timeout_seconds` kills a run that hangs where the shell has timeout(1); elsewhere the
// test runner's own limit does.
inline Finished run_program(const std::string& command, int timeout_seconds = 0) {
    Finished finished;
#ifdef _WIN32
    // Text mode: the program's line ends ("\r\n" there) read as "\n", as everywhere else.
    auto* pipe = ::_popen((command + " 2>&1").c_str(), "r");
#else
    auto prefix =
        timeout_seconds > 0 ? "timeout -s KILL " + std::to_string(timeout_seconds) + " " : "";
    auto* pipe = ::popen((prefix + command + " 2>&1").c_str(), "r");
#endif
    if (!pipe)
        return finished;
    char buffer[4096];
    while (auto got = std::fread(buffer, 1, sizeof buffer, pipe))
        finished.output.append(buffer, got);
#ifdef _WIN32
    (void)timeout_seconds;
    finished.status = ::_pclose(pipe);
#else
    int status = ::pclose(pipe);
    if (WIFEXITED(status))
        finished.status = WEXITSTATUS(status);
#endif
    return finished;
}

} // namespace parlox::test
