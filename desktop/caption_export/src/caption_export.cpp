/*
 * Turns a conversation's lines into timed cues, asks the user for a path and writes the cues there
 * as SubRip or WebVTT text. export_captions drives it: history_cues first, then the dialog, then
 * caption_file and the atomic write. Each step that fails ends the task with a text.
 */
#include "parlox/caption_export/caption_export.hpp"

#include "parlox/util/file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parlox::caption_export {

std::optional<CaptionFormat> caption_format(std::string_view name) {
    if (name == "srt")
        return CaptionFormat::SubRip;
    if (name == "vtt")
        return CaptionFormat::WebVtt;
    return std::nullopt;
}

std::string_view extension(CaptionFormat format) {
    return format == CaptionFormat::SubRip ? "srt" : "vtt";
}

std::vector<SubtitleCue> history_cues(const std::vector<studio::CaptionLine>& lines) {
    std::vector<SubtitleCue> cues;
    for (const auto& line : lines) {
        if (!line.source.empty() || !line.target.empty())
            cues.push_back({line.created, 0, line.source, line.target});
    }
    if (cues.empty())
        return cues;
    // Subtracting the first start below relies on this order: an earlier line further on would go
    // below zero. Lines made at the same moment keep their given order.
    std::ranges::stable_sort(cues, {}, &SubtitleCue::start_ms);
    const auto zero = cues.front().start_ms;
    for (auto& cue : cues)
        cue.start_ms -= zero;
    // Lines made at 10000, 12000 and 20000 start at 0, 2000 and 10000, and end at 2000 (next
    // start), 8000 (the 6000 cap) and 16000 (no next line).
    for (std::size_t i = 0; i < cues.size(); ++i) {
        auto end = cues[i].start_ms + longest_cue_ms;
        if (i + 1 < cues.size())
            end = std::min(end, cues[i + 1].start_ms);
        cues[i].end_ms = end;
    }
    return cues;
}

std::string caption_file(const std::vector<SubtitleCue>& cues, CaptionFormat format) {
    return format == CaptionFormat::SubRip ? to_srt(cues) : to_vtt(cues);
}

Task<Result<nlohmann::json>>
export_captions(SaveDialog& dialog, std::vector<studio::CaptionLine> lines, CaptionFormat format) {
    auto cues = history_cues(lines);
    if (cues.empty())
        co_return fail(std::string(nothing_to_export));
    auto suggested = "parlox-captions." + std::string(extension(format));
    auto chosen = co_await dialog.choose(std::move(suggested), format);
    if (!chosen)
        co_return fail(chosen.error());
    // The outer result holds a dialog failure, the inner optional a cancel, which is answered as a
    // success with null.
    if (!*chosen)
        co_return nlohmann::json(nullptr);
    auto path = std::move(**chosen);
    if (auto written = write_file_atomically(path, caption_file(cues, format)); !written)
        co_return fail("导出字幕失败：" + written.error().message());
    co_return nlohmann::json{{"path", path.string()}};
}

} // namespace parlox::caption_export
