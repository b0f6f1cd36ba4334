#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace parlox {

// One bilingual caption: on screen from `start_ms` to `end_ms` (milliseconds from the start
// of the recording), the recognised text above its translation.
struct SubtitleCue {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string source;
    std::string translation;

    bool operator==(const SubtitleCue&) const = default;
};

// Caption files for video editors, players and browsers. Both take cues in any order and
// write them by start time. A cue shorter than a second is held for a second, unless that
// would run into the next one; a cue with no text is left out; line breaks inside a text
// become spaces, since a blank line ends a cue in both formats.

// SubRip (.srt): numbered blocks with "hh:mm:ss,mmm --> hh:mm:ss,mmm" times.
std::string to_srt(std::span<const SubtitleCue> cues);

// WebVTT (.vtt): the "WEBVTT" header, then cues with "hh:mm:ss.mmm" times; "&", "<" and ">"
// are written as character references so no text is taken for markup.
std::string to_vtt(std::span<const SubtitleCue> cues);

} // namespace parlox
