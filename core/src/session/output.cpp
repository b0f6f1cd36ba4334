/*
 * Numbers the caption lines of a session, drives its pipeline and passes every change to the
 * observer. Successive partials reuse the open line's id, and the final text takes that id over
 * before the line is closed. Two partials and a final thus all carry id 1, and a final that
 * follows without partials gets id 2.
 */
#include "output.hpp"

namespace parlox {

// The session clock starts here, at construction; caption timestamps count from it.
Output::Output(SessionConfig config_, std::shared_ptr<SessionObserver> observer_,
               std::shared_ptr<mt::TranslationProvider> translator_,
               std::unique_ptr<tts::TtsSession> tts_, SincResampler playback_resampler_,
               std::unique_ptr<AudioSink> sink_)
    : config(std::move(config_)), started_at(std::chrono::steady_clock::now()),
      observer(std::move(observer_)), translator(std::move(translator_)), tts(std::move(tts_)),
      playback_resampler(std::move(playback_resampler_)), sink(std::move(sink_)) {}

void Output::emit_state() {
    observer->on_event({SessionEvent::State{pipeline.state}});
}

void Output::advance(PipelineEvent event) {
    (void)pipeline.apply(std::move(event));
    emit_state();
}

void Output::partial_caption(std::string_view hypothesis) {
    if (!open_caption) {
        // Incremented before use, so the first id is 1.
        ++next_caption_id;
        open_caption = next_caption_id;
    }
    partial_text.assign(hypothesis);
    observer->on_event({SessionEvent::Caption{
        *open_caption, config.role, partial_text, {}, false, since_start_ms()}});
}

void Output::final_caption(std::string source, std::string translation) {
    std::uint64_t id = 0;
    if (open_caption) {
        id = *open_caption;
    } else {
        id = ++next_caption_id;
    }
    // The id must be read before this, because closing forgets it.
    close_caption();
    observer->on_event({SessionEvent::Caption{id, config.role, std::move(source),
                                              std::move(translation), true, since_start_ms()}});
}

void Output::close_caption() {
    open_caption.reset();
    partial_text.clear();
}

void Output::notice(SessionEvent::Notice notice) {
    observer->on_event({std::move(notice)});
}

std::uint64_t Output::since_start_ms() const {
    return elapsed_ms(started_at, std::chrono::steady_clock::now());
}

} // namespace parlox
