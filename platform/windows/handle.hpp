#pragma once

#include <windows.h>

#include <utility>

namespace parlox::windows {

// A kernel handle, closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    Handle(Handle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (is_open())
            CloseHandle(m_handle);
    }

    HANDLE get() const { return m_handle; }
    bool is_open() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

private:
    HANDLE m_handle;
};

} // namespace parlox::windows
