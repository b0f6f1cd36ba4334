/*
 * Reduces a session's events to a Summary and renders it as Markdown tables. summarize() walks the
 * events once, in order, and pairs each sentence's timings with the latest final caption, so the
 * order of events matters. The table functions gather one list of values per figure and pass it
 * through percentile_row() to percentiles(). markdown() embeds the same two tables that are
 * printed on the terminal.
 */
#include "report.hpp"

#include "parlox/domain/run_delays.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace parlox::e2e {

namespace {

// `sorted` must be ascending and not empty, which percentiles() ensures. The rank counts from 1:
// for five values, 50 percent gives ceil(2.5) = 3, so index 2, and 90 percent gives ceil(4.5) = 5,
// the last one. The clamp keeps the index inside the vector.
std::uint64_t nearest_rank(const std::vector<std::uint64_t>& sorted, double percent) {
    auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Table cells must not break the Markdown table.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A pipe would start a new column and a line break would end the row, so "a|b" becomes
        // "a\|b" and a CR LF pair becomes two spaces.
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Sorts its own copy, so callers may pass values in any order. For {400, 100, 300, 200} the p50
// has rank 2 and is 200, while p90 has rank ceil(3.6) = 4 and is 400, the same as max.
std::optional<Percentiles> percentiles(std::vector<std::uint64_t> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::ranges::sort(values);
    return Percentiles{nearest_rank(values, 50), nearest_rank(values, 90), nearest_rank(values, 99),
                       values.back(), values.size()};
}

// For example, caption 7 first seen at 1000 ms and final at 1800 ms gives a cue from 1000 to 1800;
// a Delay and then a Latency after it give one spoken sentence with caption_id 7 and that delay.
Summary summarize(std::span<const SessionEvent> events) {
    Summary summary;
    // When each caption line was first seen, by id.
    std::map<std::uint64_t, std::uint64_t> began;
    // A sentence is spoken right after its final caption, before the next one: its delay
    // comes once its speech starts, its latency once the speech is over.
    std::optional<SessionEvent::Delay> delay;
    for (const auto& event : events) {
        if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value)) {
            // try_emplace() leaves an existing entry alone, so the first timestamp of a line is
            // kept. A line whose first event is already final gets a cue with equal start and end.
            auto start = began.try_emplace(caption->id, caption->timestamp_ms).first->second;
            if (caption->is_final) {
                summary.captions.push_back(*caption);
                summary.cues.push_back(
                    {start, caption->timestamp_ms, caption->source_text, caption->translated_text});
                // Drops a delay whose latency never arrived, so it is not credited to the next
                // sentence.
                delay.reset();
            }
        } else if (auto* notice = std::get_if<SessionEvent::Notice>(&event.value)) {
            summary.notices.push_back(*notice);
        } else if (auto* started = std::get_if<SessionEvent::Delay>(&event.value)) {
            delay = *started;
        } else if (auto* latency = std::get_if<SessionEvent::Latency>(&event.value)) {
            // The exchange empties `delay`, so a following Latency without its own Delay counts as
            // not spoken.
            SpokenSentence sentence{.latency = *latency, .delay = std::exchange(delay, {})};
            // A latency before any final caption is kept, with id 0 and no text.
            if (!summary.captions.empty()) {
                sentence.caption_id = summary.captions.back().id;
                sentence.source_text = summary.captions.back().source_text;
            }
            summary.spoken.push_back(std::move(sentence));
        }
    }
    return summary;
}

namespace {

// With no values the row is still printed, with dashes, so the table keeps its shape.
std::string percentile_row(std::string_view name, std::vector<std::uint64_t> values) {
    if (auto p = percentiles(std::move(values))) {
        return fmt::format("| {} | {} | {} | {} | {} |\n", name, p->p50, p->p90, p->p99, p->max);
    }
    return fmt::format("| {} | – | – | – | – |\n", name);
}

// A missing time shows as a dash, which keeps it apart from a measured 0.
std::string ms_cell(std::optional<std::uint64_t> ms) {
    return ms ? std::to_string(*ms) : "–";
}

constexpr std::string_view delay_name = "delay: final text → first sample of speech";

} // namespace

std::string delay_table(const Summary& summary) {
    std::string out = "| id | sentence | recognition | queued | translation | synthesis | delay |\n"
                      "|---:|---|---:|---:|---:|---:|---:|\n";
    std::vector<std::uint64_t> delays;
    std::vector<std::uint64_t> recognitions;
    for (const auto& sentence : summary.spoken) {
        const auto& delay = sentence.delay;
        // A sentence whose speech never started gets a row but is left out of the figures below
        // the table.
        if (!delay) {
            out += fmt::format("| {} | {} | – | – | – | – | not spoken |\n", sentence.caption_id,
                               cell(sentence.source_text));
            continue;
        }
        out += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", sentence.caption_id,
                           cell(sentence.source_text), ms_cell(delay->recognition_ms),
                           delay->queued_ms, delay->translation_ms, delay->synthesis_ms,
                           delay->delay_ms);
        delays.push_back(delay->delay_ms);
        // Recognition can be missing while the delay is known, so its percentiles may rest on
        // fewer sentences.
        if (delay->recognition_ms) {
            recognitions.push_back(*delay->recognition_ms);
        }
    }
    // The run's two figures as the console's dock shows them, the median counted the same way.
    RunDelays run;
    // The delays are added in the order they were spoken, which "last" depends on; delays of 900,
    // 500 and 700 end with 700. This has to happen before the vector is moved into
    // percentile_row() below.
    for (auto delay : delays) {
        run.add(delay);
    }
    out += "\n| of the run | last | median |\n|---|---:|---:|\n";
    out += fmt::format("| {} | {} | {} |\n", delay_name, ms_cell(run.last_ms()),
                       ms_cell(run.median_ms()));
    out += "\n| of all sentences | p50 | p90 | p99 | max |\n|---|---:|---:|---:|---:|\n";
    out += percentile_row(delay_name, std::move(delays));
    out += percentile_row("recognition: last audio sent → final text", std::move(recognitions));
    return out;
}

std::string latency_table(const Summary& summary) {
    using Field = std::uint64_t SessionEvent::Latency::*;
    // The pointer to member lets one loop collect any of the fields, so a new row in the table
    // needs no further code.
    struct Row {
        const char* name;
        const char* measures;
        Field field;
    };
    const Row rows[] = {
        {"captureMs", "resampling the last audio block before the final",
         &SessionEvent::Latency::capture_ms},
        {"sttMs", "taking the final from the queue", &SessionEvent::Latency::stt_ms},
        {"mtMs", "translation", &SessionEvent::Latency::mt_ms},
        {"ttsMs", "synthesis until the last sample was written", &SessionEvent::Latency::tts_ms},
        {"totalMs", "since the session began", &SessionEvent::Latency::total_ms},
    };
    std::string out = "| field | p50 | p90 | p99 | max |\n|---|---:|---:|---:|---:|\n";
    for (const auto& row : rows) {
        std::vector<std::uint64_t> values;
        // Sentences without a delay count here too, so these percentiles can cover more sentences
        // than those of delay_table().
        for (const auto& sentence : summary.spoken) {
            values.push_back(sentence.latency.*row.field);
        }
        out += percentile_row(fmt::format("{} ({})", row.name, row.measures), std::move(values));
    }
    return out;
}

std::string markdown(const RunDescription& run, const Summary& summary) {
    std::string out = "# Parlox end-to-end report\n\n";
    out +=
        fmt::format("- Source: {}\n- Engines: {}\n- Result: {}\n- Wall time: {} ms\n",
                    cell(run.source), cell(run.engines), cell(run.result), run.wall_time.count());
    out += fmt::format("- Spoken sentences: {}\n\n", summary.spoken.size());
    out += "## Delay of each sentence (ms)\n\n"
           "How long the listener waited: from the sentence's final text to the first sample of "
           "its speech written to the output (the wait in the queue, the translation and the "
           "speech up to that sample). Recognition comes before it: from the sentence's last "
           "audio sent to its final text.\n\n" +
           delay_table(summary);
    // The chart is linked only when it has bars to show. The link is relative, so latency.svg must
    // lie in the report's own directory.
    if (!summary.spoken.empty()) {
        out += "\n![Delay of each spoken sentence](latency.svg)\n";
    }
    out += "\n## Session latency fields (ms)\n\n" + latency_table(summary);
    out += "\n## Captions\n\n";
    if (summary.captions.empty()) {
        out += "None.\n";
    } else {
        out += "| id | at (ms) | source | translation |\n|---:|---:|---|---|\n";
        for (const auto& caption : summary.captions) {
            // Source and translation are free text and go through cell(); the numbers need no
            // escaping.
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
            // Here cell() keeps a message with line breaks inside its one list item.
            out +=
                fmt::format("- {} ({}): {}\n", notice.code, notice.severity, cell(notice.message));
        }
    }
    return out;
}

} // namespace parlox::e2e
