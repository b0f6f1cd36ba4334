/*
 * Plays the file dialog from a script: answers are queued beforehand and each pick_wav() takes the
 * oldest one. A pick can be held open until a signal comes, during which is_open() is true. One
 * mutex guards the queue, the counters and the pending hold, and it is never kept across a wait.
 */
#include "parlox/voice/file_picker.hpp"

namespace parlox::voice {

void ScriptedFilePicker::choose(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::move(path));
}

void ScriptedFilePicker::cancel() {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(Cancelled{});
}

void ScriptedFilePicker::fail(std::string error) {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::move(error));
}

OneShot<> ScriptedFilePicker::hold() {
    std::lock_guard lock(m_mutex);
    // Applies to one pick only; a second hold() before that pick replaces the first.
    m_hold_next.emplace();
    return *m_hold_next;
}

std::size_t ScriptedFilePicker::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

bool ScriptedFilePicker::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

Task<Result<std::optional<std::filesystem::path>>> ScriptedFilePicker::pick_wav() {
    std::optional<OneShot<>> held;
    {
        std::lock_guard lock(m_mutex);
        ++m_opened;
        ++m_waiting;
        // Taking the hold out leaves later picks unheld.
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

    // The queue is read after the wait, so an answer added while the dialog is held still counts.
    // An empty queue acts as a cancelled dialog.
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

} // namespace parlox::voice
