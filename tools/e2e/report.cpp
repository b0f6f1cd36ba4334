/*
 * Condenses a session's event stream into a Summary and renders that as Markdown. summarize makes
 * one pass over the events and depends on their order, because a latency event is matched to the
 * final caption most recently seen. latency_table then computes percentiles for each timing field
 * across the spoken sentences, and markdown places that table among the run's description,
 * captions and notices.
 */
#include "report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace parlox::e2e {

namespace {

// Needs a non-empty list in ascending order; percentiles guarantees both. The rank counts from 1,
// hence the final subtraction. For 10, 20, 30, 40 the 50th percentile has rank 2 and gives 20,
// while the 90th has rank ceil(3.6) = 4 and gives 40. The result is a measured value, not an
// interpolated one.
std::uint64_t nearest_rank(const std::vector<std::uint64_t>& sorted, double percent) {
    auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Table cells must not break the Markdown table.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n' || c == '\r') {
            // A line break would end the table row, so each CR or LF becomes a space; a CRLF pair
            // gives two.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Takes the values by copy because it sorts them. After the sort the last element is the maximum.
std::optional<Percentiles> percentiles(std::vector<std::uint64_t> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::ranges::sort(values);
    return Percentiles{nearest_rank(values, 50), nearest_rank(values, 90), nearest_rank(values, 99),
                       values.back(), values.size()};
}

Summary summarize(std::span<const SessionEvent> events) {
    Summary summary;
    // When each caption line was first seen, by id.
    std::map<std::uint64_t, std::uint64_t> began;
    for (const auto& event : events) {
        if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value)) {
            // try_emplace leaves an existing entry alone, so start stays the time of the line's
            // first event. A line first seen at 1000 and final at 2500 gives a cue from 1000 to
            // 2500; one whose only event is the final caption starts and ends at the same time.
            auto start = began.try_emplace(caption->id, caption->timestamp_ms).first->second;
            if (caption->is_final) {
                summary.captions.push_back(*caption);
                summary.cues.push_back(
                    {start, caption->timestamp_ms, caption->source_text, caption->translated_text});
            }
        } else if (auto* notice = std::get_if<SessionEvent::Notice>(&event.value)) {
            summary.notices.push_back(*notice);
        } else if (auto* latency = std::get_if<SessionEvent::Latency>(&event.value)) {
            // A sentence is spoken right after its final caption, before the next one.
            SpokenSentence sentence{.latency = *latency};
            // A latency that arrives before any final caption is still kept, with caption id 0 and
            // empty text, so its timings count in the table.
            if (!summary.captions.empty()) {
                sentence.caption_id = summary.captions.back().id;
                sentence.source_text = summary.captions.back().source_text;
            }
            summary.spoken.push_back(std::move(sentence));
        }
    }
    return summary;
}

std::string latency_table(const Summary& summary) {
    using Field = std::uint64_t SessionEvent::Latency::*;
    // Pointers to members let one loop build the rows. Each field is ranked on its own, so the
    // figures in one column can come from different sentences and needn't add up to the total.
    const std::pair<const char*, Field> fields[] = {
        {"captureMs", &SessionEvent::Latency::capture_ms},
        {"sttMs", &SessionEvent::Latency::stt_ms},
        {"mtMs", &SessionEvent::Latency::mt_ms},
        {"ttsMs", &SessionEvent::Latency::tts_ms},
        {"totalMs", &SessionEvent::Latency::total_ms},
    };
    std::string out = "| field | p50 | p90 | p99 | max |\n|---|---:|---:|---:|---:|\n";
    for (const auto& [name, field] : fields) {
        std::vector<std::uint64_t> values;
        for (const auto& sentence : summary.spoken) {
            values.push_back(sentence.latency.*field);
        }
        if (auto p = percentiles(std::move(values))) {
            out +=
                fmt::format("| {} | {} | {} | {} | {} |\n", name, p->p50, p->p90, p->p99, p->max);
        } else {
            out += fmt::format("| {} | – | – | – | – |\n", name);
        }
    }
    return out;
}

std::string markdown(const RunDescription& run, const Summary& summary) {
    std::string out = "# Parlox end-to-end report\n\n";
    // These values stand in a list, not a table, but a line break inside one would still split its
    // item, so they go through cell as well.
    out +=
        fmt::format("- Source: {}\n- Engines: {}\n- Result: {}\n- Wall time: {} ms\n",
                    cell(run.source), cell(run.engines), cell(run.result), run.wall_time.count());
    out += fmt::format("- Spoken sentences: {}\n\n", summary.spoken.size());
    out += "## Latency (ms)\n\n" + latency_table(summary);
    // The chart is linked only when there are spoken sentences to plot; the table above appears
    // either way, with dashes when there are none.
    if (!summary.spoken.empty()) {
        out += "\n![Latency of each spoken sentence](latency.svg)\n";
    }
    out += "\n## Captions\n\n";
    if (summary.captions.empty()) {
        out += "None.\n";
    } else {
        out += "| id | at (ms) | source | translation |\n|---:|---:|---|---|\n";
        for (const auto& caption : summary.captions) {
            out += fmt::format("| {} | {} | {} | {} |\n", caption.id, caption.timestamp_ms,
                               cell(caption.source_text), cell(caption.translated_text));
        }
        out += "\nAs subtitles: [captions.srt](captions.srt), [captions.vtt](captions.vtt).\n";
    }
    out += "\n## Notices\n\n";
    if (summary.notices.empty()) {
        out += "None.\n";
    } else {
        for (const auto& notice : summary.notices) {
            out +=
                fmt::format("- {} ({}): {}\n", notice.code, notice.severity, cell(notice.message));
        }
    }
    return out;
}

} // namespace parlox::e2e
