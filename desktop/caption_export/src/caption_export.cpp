#include "parlox/caption_export/caption_export.hpp"

#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"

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

std::vector<SubtitleCue> history_cues(const nlohmann::json& lines) {
    std::vector<SubtitleCue> cues;
    if (!lines.is_array())
        return cues;
    for (const auto& line : lines) {
        if (!line.is_object())
            continue;
        SubtitleCue cue{count_member(line, "created").value_or(0), 0, text_member(line, "source"),
                        text_member(line, "target")};
        if (!cue.source.empty() || !cue.translation.empty())
            cues.push_back(std::move(cue));
    }
    if (cues.empty())
        return cues;
    std::ranges::stable_sort(cues, {}, &SubtitleCue::start_ms);
    const auto zero = cues.front().start_ms;
    for (auto& cue : cues)
        cue.start_ms -= zero;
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

Task<Result<nlohmann::json>> export_captions(SaveDialog& dialog, nlohmann::json lines,
                                             CaptionFormat format) {
    auto cues = history_cues(lines);
    if (cues.empty())
        co_return fail(std::string(nothing_to_export));
    auto suggested = "parlox-captions." + std::string(extension(format));
    auto chosen = co_await dialog.choose(std::move(suggested), format);
    if (!chosen)
        co_return fail(chosen.error());
    if (!*chosen)
        co_return nlohmann::json(nullptr);
    auto path = std::move(**chosen);
    if (auto written = write_file_atomically(path, caption_file(cues, format)); !written)
        co_return fail("导出字幕失败：" + written.error().message());
    co_return nlohmann::json{{"path", path.string()}};
}

} // namespace parlox::caption_export
