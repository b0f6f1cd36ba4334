#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::process {

// A program and its arguments: the first is the program, a path or a name looked up in
// the search path. They are handed to the system one by one, never to a shell, so nothing
// in them becomes a command. The program gets no standard input and none of this
// program's files or sockets.
using CommandLine = std::vector<std::string>;

// Where a started program's standard output and error go.
enum class Output {
    Inherited, // this program's own
    Discarded,
};

// Starts the program and returns without waiting for it; it may outlive this program.
// Fails with the system's reason, say when there is no such program.
Status start(const CommandLine& command, Output output);

struct Finished {
    int status = 0;     // the exit status; 128 + the signal's number when a signal ended it
    std::string output; // what it wrote on its standard output, at most the limit asked for
};

// Runs the program to its end and answers its standard output (its error output stays
// this program's). Cancelling the awaiting task stops the program.
Task<Result<Finished>> run(CommandLine command, std::size_t output_limit);

// Where `name` is found in the search path, if anywhere.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Whether this program runs as the system's administrator (root).
bool is_administrator();

} // namespace parlox::process
