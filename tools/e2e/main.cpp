// parlox-e2e: runs one whole session over a recording, a scripted tone or a live
// microphone, and writes a latency report with its chart, the captions as subtitle files
// and the synthesised speech under artifacts/e2e/; the speech can also go into a virtual
// cable.

#include "demo_cloud.hpp"
#include "engines.hpp"
#include "latency_chart.hpp"
#include "live_audio.hpp"
#include "options.hpp"
#include "paced_source.hpp"
#include "report.hpp"
#include "transcript.hpp"

#include "parlox/audio/fanout_sink.hpp"
#include "parlox/audio/wav.hpp"
#include "parlox/config/paths.hpp"
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_stt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/fakes/scripted_source.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/subtitles/subtitles.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <string_view>

namespace parlox::e2e {
namespace {

// Collects every event and shows final captions as they arrive.
class ConsoleObserver final : public SessionObserver {
public:
    // Partial captions are collected without being printed, so the terminal shows a line once,
    // when its text is final.
    void on_event(SessionEvent event) override {
        if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value);
            caption && caption->is_final) {
            std::cout << fmt::format("[{:>6} ms] {}\n            → {}\n", caption->timestamp_ms,
                                     caption->source_text, caption->translated_text)
                      << std::flush;
        }
        // The event is moved last, because caption points into it.
        m_collector.on_event(std::move(event));
    }
    std::vector<SessionEvent> events() const { return m_collector.events(); }

private:
    CollectingObserver m_collector;
};

// The audio with the text that describes it. For a recording or a scripted tone, recording and
// stop stay empty, and run() tests them to tell whether it is listening live.
struct Source {
    std::unique_ptr<AudioSource> audio;
    std::string description;
    // Set for a live microphone: what it heard, and the flag that ends the listening.
    std::shared_ptr<MicRecording> recording;
    StopFlag stop;
};

// The microphone takes precedence over the scripted tone, and that over the WAV file. `system` may
// be null unless options.mic is set.
Result<Source> open_source(const Options& options, const Transcript& transcript,
                           AudioSystem* system) {
    if (options.mic) {
        auto stop = make_stop_flag();
        // The flag is shared: open_mic() gets one copy and the returned Source the other, so
        // setting it through the Source ends this microphone.
        auto mic = open_mic(*system, *options.mic, stop);
        if (!mic) {
            return fail(mic.error());
        }
        auto recording =
            MicRecording::create(options.out / "microphone.wav", (*mic)->sample_rate());
        if (!recording) {
            return fail(recording.error());
        }
        // The text is built before *mic is moved into the RecordedSource below, as it still needs
        // the sample rate.
        auto description =
            fmt::format("microphone {} ({} Hz)", *options.mic, (*mic)->sample_rate());
        return Source{std::make_unique<RecordedSource>(std::move(*mic), *recording),
                      std::move(description), *recording, std::move(stop)};
    }
    // The tone has one segment per transcript sentence, of that sentence's length: sentences of
    // 1200 and 800 ms give the segments {1200, 800}.
    if (options.scripted) {
        std::vector<std::uint64_t> segments;
        for (const auto& utterance : transcript.sentences) {
            segments.push_back(utterance.duration_ms);
        }
        return Source{std::make_unique<ScriptedSource>(48000, 2, std::move(segments)),
                      "scripted tone, 48000 Hz stereo"};
    }
    auto wav = WavFileSource::open(options.wav);
    if (!wav) {
        return fail(wav.error());
    }
    // Rate and channels are read here because the next statement moves the source away.
    auto description = fmt::format("{} ({} Hz, {} ch)", path_to_utf8(options.wav),
                                   wav->sample_rate(), wav->channels());
    std::unique_ptr<AudioSource> audio = std::make_unique<WavFileSource>(std::move(*wav));
    // With `fast` the blocks come as quickly as the session asks for them, so the measured delays
    // are no longer those of live speech.
    if (!options.fast) {
        audio = std::make_unique<PacedSource>(std::move(audio));
    }
    return Source{std::move(audio), std::move(description)};
}

struct Speech {
    std::unique_ptr<AudioSink> sink;
    std::string description;
};

// speech.wav, and with --cable the virtual cable too, at the cable's rate.
Result<Speech> open_speech(const Options& options, AudioSystem* system,
                           const std::filesystem::path& path) {
    if (!options.cable) {
        auto file = WavFileSink::create(path, 48000);
        if (!file) {
            return fail(file.error());
        }
        return Speech{std::make_unique<WavFileSink>(std::move(*file)), path_to_utf8(path)};
    }
    // The cable is opened before the file because the file is created with the cable's sample
    // rate.
    auto cable = open_cable(*system, *options.cable);
    if (!cable) {
        return fail(cable.error());
    }
    auto file = WavFileSink::create(path, cable->sink->sample_rate());
    if (!file) {
        return fail(file.error());
    }
    std::vector<std::unique_ptr<AudioSink>> sinks;
    // The file first: it never waits, while the cable plays at the speed of speech.
    sinks.push_back(std::make_unique<WavFileSink>(std::move(*file)));
    sinks.push_back(std::move(cable->sink));
    auto both = FanoutSink::create(std::move(sinks));
    if (!both) {
        return fail(both.error());
    }
    // Only the sink was moved out of `cable`, so its id can still be read.
    return Speech{std::make_unique<FanoutSink>(std::move(*both)),
                  fmt::format("{} and the virtual cable {}", path_to_utf8(path), cable->id)};
}

// What a session runs on. run() moves input and playback into the session but keeps this object
// until it returns, so the simulators in `cloud` outlive the clients that talk to them.
struct Engines {
    SessionInput input;
    Playback playback;
    EngineMode mode = EngineMode::Decoupled;
    std::string description;
    std::optional<DemoCloud> cloud; // the simulators the demo's clients talk to
};

// Takes over the source and the speech sink; if it fails, both are released with its arguments.
// The Demo and Config kinds differ only in where their AppConfig comes from and then share
// build_engines().
Result<std::unique_ptr<Engines>> make_engines(const Options& options, Transcript transcript,
                                              const SessionConfig& session, Source source,
                                              std::unique_ptr<AudioSink> speech) {
    auto engines = std::make_unique<Engines>();
    if (options.engines == EngineKind::Fake) {
        // The fakes bypass build_engines() and leave the mode at Decoupled. FakeStt takes over the
        // transcript's sentences, which is fine because this branch returns without using them
        // again.
        engines->input =
            SessionInput{std::move(source.audio),
                         std::make_unique<FakeStt>(
                             FakeStt(std::move(transcript.sentences)).with_format(16000, 1)),
                         std::make_shared<FakeMtProvider>()};
        engines->playback = Playback{std::make_unique<FakeTts>(24000), std::move(speech)};
        engines->description = "offline fakes";
        return engines;
    }
    AppConfig app_config;
    if (options.engines == EngineKind::Demo) {
        // The simulators are constructed inside `engines`, not in a local, so they live on after
        // this function returns.
        engines->cloud.emplace(transcript, session.target_lang,
                               options.demo_voice.value_or(DemoVoice::Speech));
        app_config = engines->cloud->config();
    } else {
        auto env = PathEnvironment::current();
        // An explicit config path wins over the default one, although the default is resolved in
        // either case because value_or() evaluates its argument.
        auto path = options.config.value_or(resolve(default_app_dir(env), env));
        auto loaded = AppConfig::load(path);
        if (!loaded) {
            return fail(loaded.error());
        }
        app_config = std::move(*loaded);
    }
    // Keys the user saved in the console are found as the desktop finds them.
    LocalKeyProvider vault;
    auto built = build_engines(app_config, vault, session);
    if (!built) {
        return fail(built.error());
    }
    // The mode comes from the built engines, and run() copies it into the session's config before
    // starting.
    engines->mode = built->mode;
    engines->input =
        SessionInput{std::move(source.audio), std::move(built->stt), std::move(built->translator)};
    engines->playback = Playback{std::move(built->tts), std::move(speech)};
    engines->description =
        (options.engines == EngineKind::Demo ? "cloud clients against local simulators: "
                                             : "configured: ") +
        built->description;
    return engines;
}

int list_audio_devices() {
    auto system = make_audio_system();
    auto devices = describe_devices(*system);
    if (!devices) {
        std::cerr << devices.error() << '\n';
        return 1;
    }
    std::cout << *devices;
    return 0;
}

// Returns 2 for a bad command line, 1 when setup, the session or writing a report file fails, and
// 0 otherwise. Whatever the session needs is opened before it starts, so a missing file or device
// is reported before any audio is processed.
int run(int argc, char** argv) {
    auto options = parse_options(
        argc, argv, std::filesystem::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav");
    if (!options) {
        std::cerr << options.error() << "\n\n" << usage;
        return 2;
    }
    if (options->help) {
        std::cout << usage;
        return 0;
    }
    if (options->list_devices) {
        return list_audio_devices();
    }

    // The real services need no script; the offline ones follow what the recording says.
    Transcript transcript;
    // A scripted source needs the transcript even with configured engines, because its segment
    // lengths come from there.
    if (options->engines != EngineKind::Config || options->scripted) {
        auto loaded = load_transcript(transcript_path(*options));
        if (!loaded) {
            std::cerr << loaded.error() << '\n';
            return 1;
        }
        transcript = std::move(*loaded);
    }
    // The error is dropped because an existing directory is fine, and one that could not be made
    // shows up when the first file in it is created.
    std::error_code ignored;
    std::filesystem::create_directories(options->out, ignored);
    // Stays null unless a live device is asked for; the open functions dereference it only under
    // the same two options. It is declared before the speech, source and engines, so it is
    // destroyed after them.
    std::unique_ptr<AudioSystem> system;
    if (options->mic || options->cable) {
        system = make_audio_system();
    }
    const auto speech_path = options->out / "speech.wav";
    // The output comes first, so an unusable cable ends the run before the microphone is opened.
    auto speech = open_speech(*options, system.get(), speech_path);
    if (!speech) {
        std::cerr << speech.error() << '\n';
        return 1;
    }
    auto source = open_source(*options, transcript, system.get());
    if (!source) {
        std::cerr << source.error() << '\n';
        return 1;
    }
    // These three are copied out because make_engines() takes the whole Source, while the banner,
    // the stop handling and the report still need them.
    auto source_text = source->description;
    auto recording = source->recording;
    auto listening = source->stop;

    SessionConfig config{.source_lang = options->source, .target_lang = options->target};
    auto engines = make_engines(*options, std::move(transcript), config, std::move(*source),
                                std::move(speech->sink));
    if (!engines) {
        std::cerr << engines.error() << '\n';
        return 1;
    }
    // The mode is known only once the engines are built, and it must be set before config is moved
    // into the session.
    config.engine_mode = (*engines)->mode;
    auto observer = std::make_shared<ConsoleObserver>();

    std::cout << fmt::format("Source: {}\nEngines: {}\nSpeech: {}\n", source_text,
                             (*engines)->description, speech->description);
    // Locals are destroyed in reverse order: the timer goes first, then the signal handlers are
    // restored, and the runtime that carried the tasks goes last.
    Runtime runtime;
    std::optional<StopOnInterrupt> interrupt;
    TaskHandle<void> timer;
    // Without a microphone there is no flag, so Ctrl-C keeps its usual effect and a listening time
    // is not used.
    if (listening) {
        interrupt.emplace(listening);
        if (options->listen_for) {
            // The timer and Ctrl-C set the same flag, so whichever comes first ends the listening.
            timer = spawn(runtime, stop_after(*options->listen_for, listening));
        }
        std::cout << (options->listen_for
                          ? fmt::format("Listening for {} s…\n",
                                        std::chrono::duration<double>(*options->listen_for).count())
                          : std::string("Listening… press Ctrl-C to stop.\n"))
                  << std::flush;
    }
    std::cout << '\n';
    // The clock starts after setup, so the wall time covers the session alone and not the opening
    // of devices or engines.
    const auto began = std::chrono::steady_clock::now();
    // Blocks this thread until the conversation is over. A failure is kept in `status` and not
    // returned at once, so that the report still covers what happened up to then.
    auto status = block_on(runtime, SessionRunner::run_conversation(std::move(config),
                                                                    std::move((*engines)->input),
                                                                    std::move((*engines)->playback),
                                                                    observer, SessionHandle{}));
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    if (recording) {
        // Finished only after the session, when it no longer pulls blocks that would be written. A
        // failure here is printed but does not change the exit code.
        if (auto kept = block_on(runtime, recording->finish()); !kept) {
            std::cerr << "保存麦克风录音失败：" << kept.error() << '\n';
        }
    }

    // The collected events are the sole input to the tables, chart and subtitles, so all of them
    // describe the same run.
    auto events = observer->events();
    auto summary = summarize(events);
    RunDescription description{source_text, (*engines)->description, status ? "ok" : status.error(),
                               wall};
    const auto report_path = options->out / "report.md";
    // All contents are rendered before the first file is written. The first write that fails ends
    // the run with 1, leaving the files before it in place.
    const std::pair<std::string_view, std::string> files[] = {
        {"report.md", markdown(description, summary)},
        {"latency.svg", latency_chart(summary.spoken)},
        {"captions.srt", to_srt(summary.cues)},
        {"captions.vtt", to_vtt(summary.cues)},
    };
    for (const auto& [name, content] : files) {
        const auto path = options->out / name;
        if (auto written = write_file_atomically(path, content); !written) {
            std::cerr << path_to_utf8(path) << "：" << written.error().message() << '\n';
            return 1;
        }
    }

    std::cout << "\nDelay of each sentence (ms)\n"
              << delay_table(summary) << "\nSession latency fields (ms)\n"
              << latency_table(summary);
    for (const auto& notice : summary.notices) {
        std::cout << fmt::format("notice {} ({}): {}\n", notice.code, notice.severity,
                                 notice.message);
    }
    std::cout << fmt::format("\nReport: {}\nSpeech: {}\nCaptions: {}\n", path_to_utf8(report_path),
                             path_to_utf8(speech_path),
                             path_to_utf8(options->out / "captions.srt"));
    if (recording) {
        std::cout << fmt::format("Microphone: {}\n", path_to_utf8(options->out / "microphone.wav"));
    }
    // The session's own failure is checked last, after the report and the paths have been printed.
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
