#pragma once

#include "parlox/caption_export/caption_export.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlox::test {

// A save dialog that gives one scripted answer every time and remembers what it was asked.
//
// Threading: every member may be called from any thread.
class ScriptedSaveDialog final : public caption_export::SaveDialog {
public:
    using Answer = Result<std::optional<std::filesystem::path>>;

    explicit ScriptedSaveDialog(Answer answer = std::nullopt) : m_answer(std::move(answer)) {}

    void answer(Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

    // The suggested names of the dialogs shown so far.
    std::vector<std::string> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    Task<Answer> choose(std::string suggested_name, caption_export::CaptionFormat) override {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(std::move(suggested_name));
        co_return m_answer;
    }

private:
    mutable std::mutex m_mutex;
    Answer m_answer;
    std::vector<std::string> m_asked;
};

} // namespace parlox::test
