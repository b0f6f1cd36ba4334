#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlox {

// The fields of /proc/<pid>/stat this program reads.
struct ProcessStat {
    std::uint32_t parent{0};
    // Field 22: clock ticks from boot to the start of the process.
    std::uint64_t start_time{0};
};

// Parses the text of /proc/<pid>/stat; the command name in parentheses may hold spaces and
// parentheses of its own.
std::optional<ProcessStat> parse_process_stat(std::string_view text);
// The file name of an executable path without its extension; a path the kernel marks as
// " (deleted)" counts without the mark.
std::string executable_stem(std::string_view path);
// The name the user knows a process by, without an extension: the name it was started
// under as the kernel keeps it (`command`, from /proc/<pid>/comm), so that a link such as
// paplay to pacat keeps its own name. The kernel cuts that name off at 15 bytes; a longer
// name is completed from the start of the command line (`command_line`, NUL-separated) or
// the executable's path. Without a name from the kernel, the executable's.
std::string process_name(std::string_view command, std::string_view command_line,
                         std::string_view executable);

// An open handle on a running process (a pidfd): stays bound to that process even when the
// system reuses its id.
class ProcessHandle {
public:
    ProcessHandle() = default;
    explicit ProcessHandle(int fd) : m_fd(fd) {}
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ~ProcessHandle();

    bool exited() const;

private:
    int m_fd{-1};
};

struct OpenProcess {
    std::uint32_t pid{0};
    ProcessHandle handle;
    std::string app_id;
    std::string name;
};

// Opens a process and reads its application id and name.
Result<OpenProcess> open_process(std::uint32_t pid);
Result<ProcessStat> read_process_stat(std::uint32_t pid);
// Whether `pid` is `ancestor` or one of its descendants.
bool descends_from(std::uint32_t pid, std::uint32_t ancestor);

} // namespace parlox
