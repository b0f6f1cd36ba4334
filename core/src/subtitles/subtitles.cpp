#include "parlox/subtitles/subtitles.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace parlox {

namespace {

constexpr std::uint64_t shortest_ms = 1000;

// One line of text: every run of white space (line breaks included) becomes one space.
std::string one_line(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t at = 0; at < text.size();) {
        auto step = decode_utf8(text.substr(at));
        at += step.length;
        if (is_unicode_space(step.code_point)) {
            // Leading white space leaves this false, and trailing white space is never written
            // because the space waits for a following character: " a \n b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        append_utf8(out, step.code_point);
    }
    return out;
}

struct Lines {
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    std::vector<std::string> lines;
};

// The cues as they are written: in order of start, each with its non-empty lines and held
// for at least a second where the next one leaves room.
std::vector<Lines> arrange(std::span<const SubtitleCue> cues) {
    std::vector<Lines> arranged;
    for (const auto& cue : cues) {
        // An end before the start is raised to the start, so a cue from 5000 to 4000 begins as
        // 5000 to 5000 and is then lengthened below.
        Lines entry{cue.start_ms, std::max(cue.end_ms, cue.start_ms), {}};
        for (const auto* text : {&cue.source, &cue.translation}) {
            if (auto line = one_line(*text); !line.empty())
                entry.lines.push_back(std::move(line));
        }
        // Dropped here rather than while writing, so the printed numbers have no gaps.
        if (!entry.lines.empty())
            arranged.push_back(std::move(entry));
    }
    // Cues with the same start keep their input order. The search for the next cue relies on this
    // sorting.
    std::ranges::stable_sort(arranged, {}, &Lines::start_ms);
    for (std::size_t i = 0; i < arranged.size(); ++i) {
        auto& cue = arranged[i];
        auto held = cue.start_ms + shortest_ms;
        if (cue.end_ms >= held)
            continue;
        // Up to the next cue that starts later; cues that start together overlap anyway.
        auto next =
            std::find_if(arranged.begin() + static_cast<std::ptrdiff_t>(i) + 1, arranged.end(),
                         [&](const Lines& later) { return later.start_ms > cue.start_ms; });
        // A cue from 1000 to 1200 would be held until 2000, but a next cue at 1500 cuts that to
        // 1500.
        if (next != arranged.end())
            held = std::min(held, next->start_ms);
        // Only ever lengthens: a cue from 1000 to 1800 keeps its end even when the next starts at
        // 1500.
        cue.end_ms = std::max(cue.end_ms, held);
    }
    return arranged;
}

// 3723004 ms with a comma gives "01:02:03,004". Hours are not wrapped and simply grow wider past
// 99.
std::string timestamp(std::uint64_t ms, char separator) {
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                       separator, ms % 1000);
}

} // namespace

std::string to_srt(std::span<const SubtitleCue> cues) {
    std::string out;
    std::size_t number = 0;
    for (const auto& cue : arrange(cues)) {
        out += fmt::format("{}\n{} --> {}\n", ++number, timestamp(cue.start_ms, ','),
                           timestamp(cue.end_ms, ','));
        for (const auto& line : cue.lines)
            out += line + '\n';
        // The blank line ends the cue. one_line() has removed line breaks from the text, so none
        // can end it early.
        out += '\n';
    }
    return out;
}

std::string to_vtt(std::span<const SubtitleCue> cues) {
    std::string out = "WEBVTT\n\n";
    std::size_t number = 0;
    for (const auto& cue : arrange(cues)) {
        out += fmt::format("{}\n{} --> {}\n", ++number, timestamp(cue.start_ms, '.'),
                           timestamp(cue.end_ms, '.'));
        for (const auto& line : cue.lines)
            out += escape_markup(line) + '\n';
        out += '\n';
    }
    return out;
}

} // namespace parlox
