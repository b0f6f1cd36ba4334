/*
 * Identifies running processes from /proc and from pidfds. open_process takes the handle first,
 * then reads the files by process number, and at the end checks that the handle's process still
 * runs, which ties what it read to that process. Parsing and naming work on text alone and touch
 * no files. descends_from climbs from child to parent with one read of a stat file per step.
 */
#include "processes.hpp"

#include "parlox/audio/audio_system.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace parlox {

namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

Result<std::string> read_proc_file(std::uint32_t pid, std::string_view name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + std::string(name));
    if (!file)
        return fail(system_error_text(errno));
    // Read to the end of the stream, because files in /proc report no useful size; spaces and the
    // NUL bytes of cmdline are kept.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
    // The last parenthesis ends the name: in "7 (a) b) S 1" the fields start at "S".
    auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // After the name come the fields from 3 (state) on, separated by single spaces.
    std::vector<std::string_view> fields;
    auto rest = text.substr(close + 1);
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        // The last field may have no separator after it; `end` is then npos, which remove_prefix
        // must not be given.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field numbers count from 1 and the vector starts at field 3, so the parent is at index 1 and
    // the start time at index 19; a text with fewer than 20 fields here is refused.
    constexpr std::size_t parent_field = 4 - 3;
    constexpr std::size_t start_field = 22 - 3;
    if (fields.size() <= start_field)
        return std::nullopt;
    ProcessStat stat;
    auto read = [](std::string_view field, auto& value) {
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // from_chars stops quietly at the first character that is no digit, so "12x" would pass as
        // 12 without the check of `end`.
        return error == std::errc{} && end == field.data() + field.size();
    };
    if (!read(fields[parent_field], stat.parent) || !read(fields[start_field], stat.start_time))
        return std::nullopt;
    return stat;
}

std::string executable_stem(std::string_view path) {
    constexpr std::string_view deleted = " (deleted)";
    // Removed first, or "/usr/bin/pacat (deleted)" would give "pacat (deleted)". Only the last
    // extension goes after that: "a.b.c" becomes "a.b".
    if (path.ends_with(deleted))
        path.remove_suffix(deleted.size());
    return std::filesystem::path(path).stem().string();
}

std::string process_name(std::string_view command, std::string_view command_line,
                         std::string_view executable) {
    constexpr std::size_t kernel_name_limit = 15;
    while (command.ends_with('\n'))
        command.remove_suffix(1);
    if (command.empty())
        return executable_stem(executable);
    auto file_name = [](std::string_view path) {
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
        return path.substr(path.rfind('/') + 1);
    };
    // "gnome-terminal-server" arrives as "gnome-terminal-", 15 bytes, and is completed from the
    // first argument. That is tried before the executable because it can carry the name of a link.
    // If neither starts with the kept name, as after a process renames itself, the short name
    // stands.
    if (command.size() >= kernel_name_limit) {
        for (auto whole :
             {file_name(command_line.substr(0, command_line.find('\0'))), file_name(executable)}) {
            if (whole.starts_with(command))
                return executable_stem(whole);
        }
    }
    return executable_stem(command);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::exited() const {
    // A pidfd becomes readable when its process ends.
    pollfd entry{m_fd, POLLIN, 0};
    // The zero timeout makes this a check without waiting. An empty handle, with descriptor -1, is
    // ignored by poll and counts as not exited, as does a failed poll.
    return ::poll(&entry, 1, 0) > 0;
}

Result<ProcessStat> read_process_stat(std::uint32_t pid) {
    auto text = read_proc_file(pid, "stat");
    if (!text)
        return fail(text.error());
    auto stat = parse_process_stat(*text);
    if (!stat)
        return fail(system_error_text(EINVAL));
    return *stat;
}

Result<OpenProcess> open_process(std::uint32_t pid) {
    auto fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return fail("应用已退出或不可访问");
    // Owns the descriptor from here on, so each early return below closes it.
    OpenProcess process{pid, ProcessHandle(fd), {}, {}};
    auto stat = read_process_stat(pid);
    if (!stat)
        return fail(stat.error());

    std::error_code error;
    // Unlike the two reads that follow, a failure here refuses the process.
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return fail(system_error_text(error.value()));
    // Without these the executable's name stands.
    auto command = read_proc_file(pid, "comm").value_or("");
    auto command_line = read_proc_file(pid, "cmdline").value_or("");
    process.name = process_name(command, command_line, path.string());
    if (process.name.empty())
        return fail("应用名称不可用");
    // Read after the handle was opened: if the id was reused in between, the handle's
    // process has ended and the values above belong to another one.
    if (process.handle.exited())
        return fail("应用已退出或不可访问");
    // The start time tells apart two processes that had the same number one after the other.
    process.app_id = format_app_id(pid, stat->start_time);
    return process;
}

bool descends_from(std::uint32_t pid, std::uint32_t ancestor) {
    // Bounded in case of a cycle seen through racing reads.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        auto stat = read_process_stat(pid);
        if (!stat)
            return false;
        pid = stat->parent;
    }
    // Covers an ancestor of 1, at which the loop stops before comparing, and the last parent
    // reached at the depth limit.
    return pid == ancestor;
}

} // namespace parlox
