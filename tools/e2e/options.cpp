/*
 * Turns the command line into one Options value or an error message, and holds the help text.
 * Parsing walks the arguments once from left to right: flags set a boolean, while options with a
 * value are looked up in a table and then stored by a chain of branches. Rules that involve two
 * options are checked after the walk, so they hold whatever order the options come in. The first
 * problem found ends parsing, and no partly filled Options is returned.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace parlox::e2e {

// A const at namespace scope has internal linkage by default; the extern declaration in the
// included header is what lets other source files link to this text.
const std::string_view usage = R"(Usage: parlox-e2e [options]

Runs one session end to end and writes report.md (with latency.svg), the captions as
captions.srt and captions.vtt, and speech.wav into the output folder.

  --wav FILE          recording to use as the microphone (default: the bundled demo)
  --transcript FILE   what the recording says, for the offline recogniser
                      (default: the recording's name with .json)
  --engines KIND      demo: the real cloud clients against local simulators of the
                            default services (the default; no keys, no network)
                      fake: offline engines inside the process
                      config: the engines and keys of config.json (real services)
  --config FILE       config.json to use with --engines config (default: the usual search)
  --demo-voice KIND   how the demo's synthesis service sounds:
                      speech: the translation spoken by espeak-ng (the default)
                      tone: one tone per sentence whose pitch depends on the text
  --scripted          use a scripted tone instead of a recording
  --fast              feed the recording as fast as possible instead of in real time
  --mic ID            listen to this input instead of the recording ("default" for the
                      system's input); what it heard goes to microphone.wav
  --seconds N         with --mic: stop listening after N seconds (default: at Ctrl-C)
  --cable ID          also play the speech into this virtual cable ("auto" for the first
                      one found), so other programs hear it on the cable's recording side
  --list-devices      list the outputs and inputs with their ids, then exit
  --out DIR           output folder (default: artifacts/e2e)
  --source CODE       spoken language (default: zh)
  --target CODE       translation language (default: en; the bundled transcript
                      carries English translations for the demo's translator)
  -h, --help          this text
)";

namespace {

// Each name here needs its own branch in parse_options, except --target, which the final else
// takes. A name added only here would pass the lookup and overwrite the target language.
constexpr std::array<std::string_view, 11> value_options = {
    "--engines", "--demo-voice", "--seconds", "--wav",    "--transcript", "--config",
    "--mic",     "--cable",      "--out",     "--source", "--target"};

// Seconds as a positive decimal number of at most a day.
Result<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars stops at the first character that doesn't fit, so the check on end rejects "5s".
    // Writing !(seconds > 0) rather than seconds <= 0 also rejects NaN, which from_chars can
    // parse, and the upper bound rejects infinity.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !(seconds > 0) || seconds > 86400) {
        return fail(fmt::format("--seconds 需要一个正数（秒）：{}", text));
    }
    // Adding 0.5 before the truncating cast rounds to the nearest millisecond: 1.2346 gives
    // 1234.6, then 1235.1, then 1235.
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

Result<EngineKind> parse_engines(std::string_view text) {
    if (text == "demo") {
        return EngineKind::Demo;
    }
    if (text == "fake") {
        return EngineKind::Fake;
    }
    if (text == "config") {
        return EngineKind::Config;
    }
    return fail(fmt::format("未知的引擎类型：{}（可选 demo、fake、config）", text));
}

Result<DemoVoice> parse_demo_voice(std::string_view text) {
    if (text == "speech") {
        return DemoVoice::Speech;
    }
    if (text == "tone") {
        return DemoVoice::Tone;
    }
    return fail(fmt::format("未知的演示语音：{}（可选 speech、tone）", text));
}

Status check_combination(const Options& options) {
    // The optional tells an explicit choice from the default: --engines fake alone passes, but
    // --engines fake --demo-voice speech is refused even though speech is the default.
    if (options.demo_voice && options.engines != EngineKind::Demo) {
        return fail("--demo-voice 只适用于 --engines demo");
    }
    if (options.mic && options.scripted) {
        return fail("--mic 与 --scripted 不能同时使用");
    }
    if (options.mic && options.fast) {
        return fail("--fast 只适用于录音文件，不能与 --mic 同时使用");
    }
    if (options.listen_for && !options.mic) {
        return fail("--seconds 需要与 --mic 一起使用");
    }
    return {};
}

} // namespace

// Starts at index 1 because argv[0] is the program name. An option given twice keeps its last
// value.
Result<Options> parse_options(int argc, const char* const* argv,
                              std::filesystem::path default_wav) {
    Options options;
    options.wav = std::move(default_wav);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after --help, so a later unknown argument still fails the whole
            // call.
            options.help = true;
            continue;
        }
        if (arg == "--scripted") {
            options.scripted = true;
            continue;
        }
        if (arg == "--fast") {
            options.fast = true;
            continue;
        }
        if (arg == "--list-devices") {
            options.list_devices = true;
            continue;
        }
        // Checked before the value is looked for, so an unknown name at the end of the line is
        // reported as unknown and not as lacking a value.
        if (std::ranges::find(value_options, arg) == value_options.end()) {
            return fail(fmt::format("未知参数：{}", arg));
        }
        if (i + 1 >= argc) {
            return fail(fmt::format("{} 需要一个参数", arg));
        }
        std::string value = argv[i + 1];
        if (arg == "--engines") {
            auto kind = parse_engines(value);
            if (!kind) {
                return fail(kind.error());
            }
            options.engines = *kind;
        } else if (arg == "--demo-voice") {
            auto voice = parse_demo_voice(value);
            if (!voice) {
                return fail(voice.error());
            }
            options.demo_voice = *voice;
        } else if (arg == "--seconds") {
            auto seconds = parse_seconds(value);
            if (!seconds) {
                return fail(seconds.error());
            }
            options.listen_for = *seconds;
        } else if (arg == "--wav") {
            options.wav = value;
        } else if (arg == "--transcript") {
            options.transcript = value;
        } else if (arg == "--config") {
            options.config = value;
        } else if (arg == "--mic") {
            options.mic = value;
        } else if (arg == "--cable") {
            options.cable = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--source") {
            options.source = value;
        } else {
            options.target = value;
        }
        // Steps over the value just consumed, so that the loop doesn't read it as an option name.
        ++i;
    }
    if (auto combined = check_combination(options); !combined) {
        return fail(combined.error());
    }
    return options;
}

std::filesystem::path transcript_path(const Options& options) {
    // replace_extension changes the path it is called on, so it works on a copy and leaves
    // options.wav alone. For demo.wav the result is demo.json in the same folder.
    return options.transcript.value_or(
        std::filesystem::path(options.wav).replace_extension(".json"));
}

} // namespace parlox::e2e
