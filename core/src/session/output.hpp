#pragma once

#include "parlox/audio/resampler.hpp"
#include "parlox/domain/latency.hpp"
#include "parlox/domain/pipeline.hpp"
#include "parlox/session/config.hpp"
#include "parlox/session/events.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace parlox {

// The processing stage's record of one session: its pipeline, open caption line, latency
// and the engines that speak. Only the processing stage touches it.
struct Output {
    Output(SessionConfig config, std::shared_ptr<SessionObserver> observer,
           std::shared_ptr<mt::TranslationProvider> translator,
           std::unique_ptr<tts::TtsSession> tts, SincResampler playback_resampler,
           std::unique_ptr<AudioSink> sink);

    // Reports the pipeline's current state; called after every transition.
    void emit_state();
    // Applies an event to the pipeline and reports the resulting state either way:
    // an illegal transition leaves the state as it was.
    void advance(PipelineEvent event);

    // The recogniser's current hypothesis becomes the open line's text (opening one if
    // needed).
    void partial_caption(std::string_view hypothesis);
    // A final text closes the open line, or takes a fresh id when none is open.
    void final_caption(std::string source, std::string translation);
    // Ends the open line without a caption, for a final text that turned out blank.
    void close_caption();

    void notice(SessionEvent::Notice notice);
    std::uint64_t since_start_ms() const;

    std::optional<std::uint64_t> open_caption;
    SessionConfig config;
    Pipeline pipeline;
    std::string partial_text;
    std::chrono::steady_clock::time_point started_at;
    LatencyTracker latency;
    std::shared_ptr<SessionObserver> observer;
    std::shared_ptr<mt::TranslationProvider> translator;
    std::unique_ptr<tts::TtsSession> tts;
    SincResampler playback_resampler;
    std::unique_ptr<AudioSink> sink;
    std::uint64_t next_caption_id = 0;
};

} // namespace parlox
