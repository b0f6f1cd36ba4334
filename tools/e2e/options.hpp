#pragma once

#include "parlox/util/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace parlox::e2e {

enum class EngineKind { Demo, Fake, Config };

// How the demo's synthesis service sounds.
enum class DemoVoice {
    Speech, // the translation spoken by espeak-ng
    Tone,   // one tone per sentence whose pitch depends on the text, for tests that measure it
};

// What one run of the developer check does, from its command line.
struct Options {
    bool help = false;
    bool list_devices = false;
    EngineKind engines = EngineKind::Demo;
    std::optional<DemoVoice> demo_voice; // none: speech
    std::optional<std::filesystem::path> config;
    std::filesystem::path wav;
    std::optional<std::filesystem::path> transcript;
    bool scripted = false;
    bool fast = false;
    // Live audio instead of the recording: an input id ("default" for the system's), and
    // how long to listen (none: until Ctrl-C).
    std::optional<std::string> mic;
    std::optional<std::chrono::milliseconds> listen_for;
    // The virtual cable that also plays the speech; "auto" takes the first one found.
    std::optional<std::string> cable;
    std::filesystem::path out = "artifacts/e2e";
    std::string source = "zh";
    std::string target = "en";
};

extern const std::string_view usage;

// `default_wav` is the bundled recording, used when --wav is not given.
Result<Options> parse_options(int argc, const char* const* argv, std::filesystem::path default_wav);

// The transcript the offline recognisers follow: --transcript, else the recording's name
// with .json.
std::filesystem::path transcript_path(const Options& options);

} // namespace parlox::e2e
