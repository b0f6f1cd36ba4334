#pragma once

#include "parlox/config/settings.hpp"
#include "parlox/domain/glossary.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace parlox::studio {

// How the microphone run is driven: one button starts and stops it, or it runs while a key
// or the page's button is held.
enum class TalkMode { Continuous, Hold };

std::string_view to_string(TalkMode mode);

// The user's choices made in the console, kept in "preferences.json".
struct Preferences {
    std::string source_language = "zh";
    std::string target_language = "en";
    Glossary glossary;
    std::string voice_id; // empty: the engine's default voice; else "minimax:<voice id>"
    TalkMode talk_mode = TalkMode::Continuous;

    bool operator==(const Preferences&) const = default;
};

// The record with its glossary entries trimmed, or the message of the first rule it breaks.
Result<Preferences> validated(Preferences preferences);

// Reads a record as the page and the file give it: every member optional, unknown members
// ignored. Not validated.
Result<Preferences> read_preferences(const nlohmann::json& record);

// {"sourceLanguage", "targetLanguage", "glossary", "voiceId", "talkMode"} in that order.
void to_json(nlohmann::json& out, const Preferences& preferences);
// The file's form: compact, members in the order above, no trailing newline.
std::string serialize(const Preferences& preferences);

// The validated record of a file; a missing file (or folder) gives the defaults. Only a
// regular file of at most 1 MiB is read (a link to one is followed), so a FIFO or a device
// in its place is refused at once.
Result<Preferences> load_preferences(const std::filesystem::path& path);

// Where the content of a file that does not load is kept: "preferences.json.invalid".
std::filesystem::path kept_copy_path(const std::filesystem::path& path);

// The notice for a file that did not load: "读取偏好设置失败：" and the error. The file's
// content is kept first (see save_preferences), and the notice says where.
std::string load_failure_notice(const std::filesystem::path& path, std::string_view error);

// Replaces the file in one step through "preferences.tmp" beside it, flushed to the disk
// first, so a crash leaves the old file or the new one; a link is written through. A file
// there that does not load is first copied to `kept_copy_path`, and one that cannot be read
// is not replaced. Failures read "保存偏好设置失败：" and what failed.
Status save_preferences(const Preferences& preferences, const std::filesystem::path& path);

// Whose speech a run translates: the user's, or the application's in the other direction.
enum class Direction { Mine, Reversed };

// The settings of a run. A reversed run swaps the languages and every glossary pair.
Settings settings(const Preferences& preferences, Direction direction);

} // namespace parlox::studio
