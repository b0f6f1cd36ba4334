#pragma once

#include "parlox/runtime/task.hpp"
#include "parlox/studio/conversation.hpp"
#include "parlox/subtitles/subtitles.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::caption_export {

enum class CaptionFormat { SubRip, WebVtt };

// "srt" or "vtt"; nothing for any other name.
std::optional<CaptionFormat> caption_format(std::string_view name);
// The file extension without the dot: "srt" or "vtt".
std::string_view extension(CaptionFormat format);

// Where a caption file goes, chosen by the user in the operating system's save dialog.
//
// Threading: choose() is awaited from a task on the shared run time while the real dialog
// lives on the GUI thread. The awaiting task may be cancelled while the dialog is open; an
// implementation then drops the dialog's answer.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;

    // The chosen path, nothing when the user cancelled, or the dialog's error text.
    // `suggested_name` ends in the format's extension.
    virtual Task<Result<std::optional<std::filesystem::path>>> choose(std::string suggested_name,
                                                                      CaptionFormat format) = 0;
};

// Cues of the history's lines, timed from the first line: each starts when its line was
// made (`created`) and lasts until the next line starts, at most `longest_cue_ms`. Lines of
// both speakers are kept; lines without text are left out.
inline constexpr std::uint64_t longest_cue_ms = 6000;
std::vector<SubtitleCue> history_cues(const std::vector<studio::CaptionLine>& lines);

// The caption file's text.
std::string caption_file(const std::vector<SubtitleCue>& cues, CaptionFormat format);

// Asks where to save the history's captions and writes them there (atomically). Answers
// {"path": "<where>"}, null when the user cancelled, or the failure's text.
Task<Result<nlohmann::json>>
export_captions(SaveDialog& dialog, std::vector<studio::CaptionLine> lines, CaptionFormat format);

inline constexpr std::string_view nothing_to_export = "还没有可导出的字幕。";

} // namespace parlox::caption_export
