// parlox-e2e: runs one whole session over a recording (or a scripted tone) and writes a
// latency report, the captions and the synthesised speech under artifacts/e2e/.

#include "demo_cloud.hpp"
#include "engines.hpp"
#include "paced_source.hpp"
#include "report.hpp"
#include "transcript.hpp"

#include "parlox/audio/wav.hpp"
#include "parlox/config/paths.hpp"
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_stt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/fakes/scripted_source.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/util/file.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <string_view>

namespace parlox::e2e {
namespace {

constexpr std::string_view usage = R"(Usage: parlox-e2e [options]

Runs one session end to end and writes report.md and speech.wav into the output folder.

  --wav FILE          recording to use as the microphone (default: the bundled demo)
  --transcript FILE   what the recording says, for the offline recogniser
                      (default: the recording's name with .json)
  --engines KIND      demo: the real cloud clients against local simulators of the
                            default services (the default; no keys, no network)
                      fake: offline engines inside the process
                      config: the engines and keys of config.json (real services)
  --config FILE       config.json to use with --engines config (default: the usual search)
  --scripted          use a scripted tone instead of a recording
  --fast              feed the recording as fast as possible instead of in real time
  --out DIR           output folder (default: artifacts/e2e)
  --source CODE       spoken language (default: zh)
  --target CODE       translation language (default: vi)
  -h, --help          this text
)";

enum class EngineKind { Demo, Fake, Config };

struct Options {
    EngineKind engines = EngineKind::Demo;
    std::optional<std::filesystem::path> config;
    std::filesystem::path wav =
        std::filesystem::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";
    std::optional<std::filesystem::path> transcript;
    bool scripted = false;
    bool fast = false;
    std::filesystem::path out = "artifacts/e2e";
    std::string source = "zh";
    std::string target = "vi";
};

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= argc) {
                return fail(fmt::format("{} 需要一个参数", arg));
            }
            return std::string(argv[++i]);
        };
        Result<std::string> taken;
        if (arg == "--scripted") {
            options.scripted = true;
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--engines") {
            taken = value();
            if (!taken) {
                return fail(taken.error());
            }
            if (*taken == "demo") {
                options.engines = EngineKind::Demo;
            } else if (*taken == "fake") {
                options.engines = EngineKind::Fake;
            } else if (*taken == "config") {
                options.engines = EngineKind::Config;
            } else {
                return fail(fmt::format("未知的引擎类型：{}（可选 demo、fake、config）", *taken));
            }
        } else if (arg == "--wav" || arg == "--transcript" || arg == "--out" || arg == "--source" ||
                   arg == "--target" || arg == "--config") {
            taken = value();
            if (!taken) {
                return fail(taken.error());
            }
            if (arg == "--wav") {
                options.wav = *taken;
            } else if (arg == "--transcript") {
                options.transcript = *taken;
            } else if (arg == "--out") {
                options.out = *taken;
            } else if (arg == "--config") {
                options.config = *taken;
            } else if (arg == "--source") {
                options.source = *taken;
            } else {
                options.target = *taken;
            }
        } else {
            return fail(fmt::format("未知参数：{}", arg));
        }
    }
    return options;
}

// Collects every event and shows final captions as they arrive.
class ConsoleObserver final : public SessionObserver {
public:
    void on_event(SessionEvent event) override {
        if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value);
            caption && caption->is_final) {
            std::cout << fmt::format("[{:>6} ms] {}\n            → {}\n", caption->timestamp_ms,
                                     caption->source_text, caption->translated_text)
                      << std::flush;
        }
        m_collector.on_event(std::move(event));
    }
    std::vector<SessionEvent> events() const { return m_collector.events(); }

private:
    CollectingObserver m_collector;
};

struct Source {
    std::unique_ptr<AudioSource> audio;
    std::vector<ScriptedUtterance> script;
    std::string description;
};

Result<Source> open_source(const Options& options) {
    auto transcript_path =
        options.transcript.value_or(std::filesystem::path(options.wav).replace_extension(".json"));
    auto script = load_transcript(transcript_path);
    if (!script) {
        return fail(script.error());
    }
    if (options.scripted) {
        std::vector<std::uint64_t> segments;
        for (const auto& utterance : *script) {
            segments.push_back(utterance.duration_ms);
        }
        return Source{std::make_unique<ScriptedSource>(48000, 2, std::move(segments)),
                      std::move(*script), "scripted tone, 48000 Hz stereo"};
    }
    auto wav = WavFileSource::open(options.wav);
    if (!wav) {
        return fail(wav.error());
    }
    auto description =
        fmt::format("{} ({} Hz, {} ch)", options.wav.string(), wav->sample_rate(), wav->channels());
    return Source{std::make_unique<WavFileSource>(std::move(*wav)), std::move(*script),
                  std::move(description)};
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
            std::cout << usage;
            return 0;
        }
    }
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << options.error() << "\n\n" << usage;
        return 2;
    }
    auto source = open_source(*options);
    if (!source) {
        std::cerr << source.error() << '\n';
        return 1;
    }
    if (!options->fast) {
        source->audio = std::make_unique<PacedSource>(std::move(source->audio));
    }

    const auto speech_path = options->out / "speech.wav";
    std::error_code ignored;
    std::filesystem::create_directories(options->out, ignored);
    auto sink = WavFileSink::create(speech_path, 48000);
    if (!sink) {
        std::cerr << sink.error() << '\n';
        return 1;
    }

    SessionConfig config{.source_lang = options->source, .target_lang = options->target};
    std::unique_ptr<AudioSink> speech = std::make_unique<WavFileSink>(std::move(*sink));
    std::optional<DemoCloud> cloud;
    SessionInput input;
    Playback playback;
    std::string engines_text;
    if (options->engines == EngineKind::Fake) {
        config.engine_mode = EngineMode::Decoupled;
        input = SessionInput{
            std::move(source->audio),
            std::make_unique<FakeStt>(FakeStt(std::move(source->script)).with_format(16000, 1)),
            std::make_shared<FakeMtProvider>()};
        playback = Playback{std::make_unique<FakeTts>(24000), std::move(speech)};
        engines_text = "offline fakes";
    } else {
        AppConfig app_config;
        if (options->engines == EngineKind::Demo) {
            cloud.emplace(source->script);
            app_config = cloud->config();
        } else {
            auto env = PathEnvironment::current();
            auto path = options->config.value_or(resolve(default_app_dir(env), env));
            auto loaded = AppConfig::load(path);
            if (!loaded) {
                std::cerr << loaded.error() << '\n';
                return 1;
            }
            app_config = std::move(*loaded);
        }
        EmptyVault vault;
        auto engines = build_engines(app_config, vault, config);
        if (!engines) {
            std::cerr << engines.error() << '\n';
            return 1;
        }
        config.engine_mode = engines->mode;
        input = SessionInput{std::move(source->audio), std::move(engines->stt),
                             std::move(engines->translator)};
        playback = Playback{std::move(engines->tts), std::move(speech)};
        engines_text =
            (options->engines == EngineKind::Demo ? "cloud clients against local simulators: "
                                                  : "configured: ") +
            engines->description;
    }
    auto observer = std::make_shared<ConsoleObserver>();

    std::cout << fmt::format("Source: {}\nEngines: {}\n\n", source->description, engines_text);
    Runtime runtime;
    const auto began = std::chrono::steady_clock::now();
    auto status = block_on(
        runtime, SessionRunner::run_conversation(std::move(config), std::move(input),
                                                 std::move(playback), observer, SessionHandle{}));
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);

    auto events = observer->events();
    auto summary = summarize(events);
    RunDescription description{source->description, "offline fakes", status ? "ok" : status.error(),
                               wall};
    const auto report_path = options->out / "report.md";
    if (auto written = write_file_atomically(report_path, markdown(description, summary));
        !written) {
        std::cerr << written.error() << '\n';
        return 1;
    }

    std::cout << "\nLatency (ms)\n" << latency_table(summary);
    for (const auto& notice : summary.notices) {
        std::cout << fmt::format("notice {} ({}): {}\n", notice.code, notice.severity,
                                 notice.message);
    }
    std::cout << fmt::format("\nReport: {}\nSpeech: {}\n", report_path.string(),
                             speech_path.string());
    if (!status) {
        std::cerr << "会话失败：" << status.error() << '\n';
        return 1;
    }
    return 0;
}

} // namespace
} // namespace parlox::e2e

int main(int argc, char** argv) {
    return parlox::e2e::run(argc, argv);
}
