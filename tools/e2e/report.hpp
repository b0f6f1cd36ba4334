#pragma once

#include "parlox/session/events.hpp"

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

struct Summary {
    std::vector<SessionEvent::Caption> captions; // final captions, in order
    std::vector<SessionEvent::Notice> notices;
    std::vector<SessionEvent::Latency> latencies;
};

Summary summarize(std::span<const SessionEvent> events);

// The Markdown report: heading, latency table, captions and notices.
std::string markdown(const RunDescription& run, const Summary& summary);

// The latency table alone, as printed on the terminal.
std::string latency_table(const Summary& summary);

} // namespace parlox::e2e
