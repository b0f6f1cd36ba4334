#pragma once

#include "parlox/runtime/one_shot.hpp"
#include "parlox/voice/file_picker.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace parlox::test {

// A recording dialog that answers from a script.
//
// Threading: every member may be called from any thread.
class ScriptedFilePicker final : public voice::FilePicker {
public:
    // The next dialogs answer these, in order; a dialog beyond the script is cancelled.
    void choose(std::filesystem::path path) { push(std::move(path)); }
    void cancel() { push(Cancelled{}); }
    void fail(std::string error) { push(std::move(error)); }

    // The next dialog gives its answer only once the returned signal is set; until then it
    // stays open.
    OneShot<> hold() {
        std::lock_guard lock(m_mutex);
        m_hold_next.emplace();
        return *m_hold_next;
    }

    // Dialogs shown so far, and whether one is waiting for its answer now.
    std::size_t opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    bool is_open() const {
        std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

    Task<Result<std::optional<std::filesystem::path>>> pick_wav() override {
        std::optional<OneShot<>> held;
        {
            std::lock_guard lock(m_mutex);
            ++m_opened;
            ++m_waiting;
            held = std::exchange(m_hold_next, std::nullopt);
        }
        // The dialog closes however this ends, a cancelled wait included.
        struct Closing {
            ScriptedFilePicker& picker;
            ~Closing() {
                std::lock_guard lock(picker.m_mutex);
                --picker.m_waiting;
            }
        } closing{*this};
        if (held)
            co_await held->wait();

        Answer answer = Cancelled{};
        {
            std::lock_guard lock(m_mutex);
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            }
        }
        if (auto* path = std::get_if<std::filesystem::path>(&answer))
            co_return std::move(*path);
        if (auto* error = std::get_if<std::string>(&answer))
            co_return parlox::fail(std::move(*error));
        co_return std::nullopt;
    }

private:
    struct Cancelled {};
    using Answer = std::variant<std::filesystem::path, Cancelled, std::string>;

    void push(Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }

    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::optional<OneShot<>> m_hold_next;
    std::size_t m_opened = 0;
    std::size_t m_waiting = 0;
};

} // namespace parlox::test
