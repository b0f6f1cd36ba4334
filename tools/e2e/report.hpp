#pragma once

#include "parlox/session/events.hpp"
#include "parlox/subtitles/subtitles.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlox::e2e {

// Nearest-rank percentiles of one latency field.
struct Percentiles {
    std::uint64_t p50 = 0;
    std::uint64_t p90 = 0;
    std::uint64_t p99 = 0;
    std::uint64_t max = 0;
    std::size_t count = 0;
};

// Nothing for an empty set of values.
std::optional<Percentiles> percentiles(std::vector<std::uint64_t> values);

// What a run was, for the report's heading.
struct RunDescription {
    std::string source;  // e.g. the WAV file or "scripted tone"
    std::string engines; // e.g. "fake" or "configured: fun-asr / qwen-mt-plus / minimax-speech"
    std::string result;  // "ok" or the run's failure text
    std::chrono::milliseconds wall_time{0};
};

// The timings of one spoken sentence and the caption line it was spoken for: the session's
// own figures, and how long the listener waited (none when its speech never started).
struct SpokenSentence {
    std::uint64_t caption_id = 0;
    std::string source_text;
    SessionEvent::Latency latency;
    std::optional<SessionEvent::Delay> delay;
};

struct Summary {
    std::vector<SessionEvent::Caption> captions; // final captions, in order
    std::vector<SessionEvent::Notice> notices;
    std::vector<SpokenSentence> spoken;
    // Each final caption, shown from its line's first event to its final one.
    std::vector<SubtitleCue> cues;
};

Summary summarize(std::span<const SessionEvent> events);

// The Markdown report: heading, the delay of each sentence with its chart, the session's
// latency fields, captions and notices. The chart (latency.svg) and the caption files
// (captions.srt, captions.vtt) are linked as files beside it.
std::string markdown(const RunDescription& run, const Summary& summary);

// The tables as printed on the terminal: the delay of each sentence with its percentiles,
// and the percentiles of the session's latency fields, each named for what it measures.
std::string delay_table(const Summary& summary);
std::string latency_table(const Summary& summary);

} // namespace parlox::e2e
