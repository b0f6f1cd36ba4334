/*
 * Runs a conversation from captured audio to captions and speech. Capture resamples the source's
 * blocks, feeds the recogniser and puts its events into a bounded queue; processing takes them out
 * one at a time, translates, captions and speaks them. The two race, so a failure on either side
 * ends both, and the pair in turn races the stop handle. Failures travel as Status values, and the
 * source and sink are closed once the outer race is over. Capture ends the queue so that
 * processing can finish the rest, while processing closes it to tell capture that nobody is
 * listening.
 */
#include "parlox/session/runner.hpp"

#include "output.hpp"
#include "parlox/audio/null_sink.hpp"
#include "parlox/audio/samples.hpp"
#include "parlox/mt/protected_translator.hpp"
#include "parlox/runtime/queue.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <exception>
#include <utility>

namespace parlox {

namespace {

using namespace std::chrono_literals;

// Bounds how far processing may fall behind: a final that finds the queue full ends the session.
constexpr std::size_t recognition_queue_capacity = 128;
constexpr std::uint32_t recognition_rate = 16000;
constexpr std::uint32_t default_synthesis_rate = 24000;

constexpr std::string_view backlog_text = "翻译或播报积压过多，会话已停止";
constexpr std::string_view receiver_gone_text = "字幕处理已停止";
constexpr std::string_view decoupled_without_mt_text = "解耦模式缺少 MT 引擎";

using Clock = std::chrono::steady_clock;

// When a final came from the recogniser, and how long after its sentence's last audio had
// gone out.
struct Heard {
    Clock::time_point at{};
    std::optional<std::uint64_t> recognition_ms;
};

// The capture time is what converting and resampling the latest block took, not the time spent
// waiting for audio.
struct Recognised {
    stt::SttEvent event;
    std::uint64_t capture_ms = 0;
    Heard heard;
};
using RecognitionQueue = BoundedQueue<Recognised>;

using QueueExit = QueueExitGuard<Recognised>::Action;
using Block = std::vector<std::uint8_t>;

// Ends only by cancellation or an exception, for the side of a race that must not win it.
Task<void> park() {
    for (;;) {
        co_await sleep_for(24h);
    }
}

Task<void> yield_once() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// Pulls what the recognition session has ready into the queue.
Task<Status> drain(stt::SttSession& stt, RecognitionQueue queue, AudioTimeline& sent,
                   std::uint64_t capture_ms, Duration event_wait) {
    for (;;) {
        auto ready = co_await with_timeout(event_wait, stt.next_event());
        // The outer value is missing when the wait ran out, the inner one when the session had no
        // event to give. Both mean there is nothing more for now, which is a success.
        if (!ready || !*ready) {
            co_return Status{};
        }
        auto& event = **ready;
        if (auto* error = std::get_if<stt::SttEvent::Error>(&event.value)) {
            co_return fail(error->message);
        }
        if (std::holds_alternative<stt::SttEvent::Partial>(event.value)) {
            // A partial only goes into an idle queue, so stale partials never pile up; each
            // one holds the whole hypothesis, so the next one makes up for a dropped one.
            if (queue.empty()) {
                queue.try_send(Recognised{std::move(event), capture_ms, {}});
            }
            continue;
        }
        Heard heard{Clock::now(), std::nullopt};
        // If a sentence's audio ends at 3000 ms, that position had gone out at instant T and the
        // final arrives at T + 400 ms, the recognition time is 400. It stays unset when the engine
        // gives no end position or the timeline has no instant for it.
        if (auto* final_event = std::get_if<stt::SttEvent::Final>(&event.value);
            final_event && final_event->audio_end_ms) {
            if (auto sent_at = sent.sent_by(*final_event->audio_end_ms)) {
                heard.recognition_ms = elapsed_ms(*sent_at, heard.at);
            }
        }
        // Unlike a partial, a final may not be dropped, so a full or closed queue is an error.
        // Sending does not wait, so slow processing never blocks capture here.
        switch (queue.try_send(Recognised{std::move(event), capture_ms, heard})) {
        case SendResult::Sent:
            break;
        case SendResult::Full:
            co_return fail(std::string(backlog_text));
        case SendResult::Closed:
            co_return fail(std::string(receiver_gone_text));
        }
    }
}

// Keeps the source's next_block pending across the capture loop's ticks: a block waits in
// a queue of one until the loop takes it, and the source's end ends the queue.
Task<void> read_blocks(AudioSource& source, BoundedQueue<Block> blocks) {
    {
        // The inner scope makes the guard end the queue before the task parks; otherwise the
        // capture loop would never see the end of the source.
        QueueExitGuard<Block> end(blocks, QueueExitGuard<Block>::Action::End);
        while (auto block = co_await source.next_block()) {
            if (!co_await blocks.send(std::move(*block))) {
                break;
            }
        }
    }
    co_await park(); // the capture loop decides when capture is over
}

// Holds references only, apart from the queue and the timeline, so whoever creates it must keep
// the source, session, observer and limits alive until the run is over.
struct CaptureTask {
    AudioSource& source;
    stt::SttSession& stt;
    SessionObserver& observer;
    RecognitionQueue queue;
    const RunnerLimits& limits;
    // Counts samples at the recognition rate: 1600 samples at 16000 Hz stand for 100 ms of audio.
    AudioTimeline sent{recognition_rate};

    Task<Status> run() {
        // Ends the queue on every way out, errors included, so processing does not wait for more.
        QueueExitGuard<Recognised> end(queue, QueueExit::End);
        auto resampler = SincResampler::create(source.sample_rate(), recognition_rate, 1);
        if (!resampler) {
            co_return fail(resampler.error());
        }
        BoundedQueue<Block> blocks(1);
        // The reader parks once it is done and never wins with a result, so the outcome is the
        // loop's and index 1 is always the one set.
        auto outcome = co_await race(read_blocks(source, blocks), loop(*resampler, blocks));
        co_return std::get<1>(std::move(outcome));
    }

    Task<Status> drain_step(std::uint64_t capture_ms) {
        return drain(stt, queue, sent, capture_ms, limits.event_wait);
    }

    Task<Status> send(std::span<const std::int16_t> samples) {
        auto status = co_await stt.send_audio(samples);
        if (status) {
            // Recorded only after a successful send, so the timeline covers just the audio the
            // session accepted.
            sent.sent(samples.size(), Clock::now());
        }
        co_return status;
    }

    Task<Status> loop(SincResampler& resampler, BoundedQueue<Block> blocks) {
        const auto channels = source.channels();
        std::uint64_t capture_ms = 0;
        for (;;) {
            auto next = co_await with_timeout(limits.capture_tick, blocks.receive());
            // No block came within the tick. The recogniser may still have events for earlier
            // audio, so they are drained even while the source is quiet.
            if (!next) {
                if (auto drained = co_await drain_step(capture_ms); !drained) {
                    co_return drained;
                }
                continue;
            }
            auto& block = *next;
            // An empty block is the end of the queue. The resampler's held-back samples must go
            // out before the recogniser is told to finish, and the last drain then collects what
            // it still returns.
            if (!block) {
                auto tail = resampler.flush();
                if (!tail.empty()) {
                    if (auto status = co_await send(tail); !status) {
                        co_return status;
                    }
                }
                if (auto finished = co_await stt.finish(); !finished) {
                    co_return finished;
                }
                co_return co_await drain_step(capture_ms);
            }

            const auto began = std::chrono::steady_clock::now();
            auto samples = bytes_to_pcm(*block);
            // Mixed down before resampling, because what the resampler returns is sent on as mono.
            if (channels >= 2) {
                samples = to_mono(samples, channels);
            }
            auto mono = resampler.process(samples);
            capture_ms = elapsed_ms(began, std::chrono::steady_clock::now());

            observer.on_event({SessionEvent::Level{rms(mono)}});
            if (!mono.empty()) {
                if (auto status = co_await send(mono); !status) {
                    co_return status;
                }
            }
            if (auto drained = co_await drain_step(capture_ms); !drained) {
                co_return drained;
            }
            // Gives processing and the stop watch a turn even when blocks and events are always
            // ready.
            co_await yield_once();
        }
    }
};

// The instants of one sentence on its way to the listener.
struct SentenceClock {
    Heard heard;
    Clock::time_point taken_at;
    Clock::time_point translated_at;

    SessionEvent::Delay delay(Clock::time_point spoken_at) const {
        // Every share counts from the same instant, so that the shares add up to the whole.
        const auto queued = elapsed_ms(heard.at, taken_at);
        const auto translated = elapsed_ms(heard.at, translated_at);
        const auto spoken = elapsed_ms(heard.at, spoken_at);
        // Heard at 0, taken at 100, translated at 600 and spoken at 900 ms gives 100 queued, 500
        // for translation, 300 for synthesis and 900 in total. The recognition time lies before
        // that and is not part of the sum.
        return {heard.recognition_ms, queued, translated - queued, spoken - translated, spoken};
    }
};

struct ProcessingStage {
    Output& out;
    RecognitionQueue queue;
    const RunnerLimits& limits;

    Task<Status> run() {
        // Closes the queue on every way out, so that capture's next final is refused and not left
        // unread.
        QueueExitGuard<Recognised> gone(queue, QueueExit::Close);
        if (out.tts) {
            if (auto connected = co_await out.tts->connect(); !connected) {
                co_return connected;
            }
        }
        std::optional<mt::ProtectedTranslator> translator;
        if (out.translator) {
            translator.emplace(out.translator);
        }
        for (;;) {
            auto item = co_await queue.receive();
            // The queue has ended and is empty: no more sentences will come, so only the speech
            // still in flight is left.
            if (!item) {
                co_return co_await finish_speech();
            }
            if (auto* partial = std::get_if<stt::SttEvent::Partial>(&item->event.value)) {
                out.partial_caption(partial->text);
                continue;
            }
            if (auto* error = std::get_if<stt::SttEvent::Error>(&item->event.value)) {
                co_return fail(error->message);
            }
            auto& final_event = std::get<stt::SttEvent::Final>(item->event.value);
            // Sentences are awaited one after the other, which keeps captions and speech in order;
            // later finals wait in the queue meanwhile.
            auto handled = co_await sentence(std::move(final_event), item->capture_ms, item->heard,
                                             translator ? &*translator : nullptr);
            if (!handled) {
                co_return handled;
            }
        }
    }

    Task<Status> finish_speech() {
        if (out.tts) {
            if (auto finished = co_await out.tts->finish(); !finished) {
                co_return finished;
            }
        }
        // The engine is finished first, then the resampler gives up its last samples, and only
        // then may the sink play out. Any other order would cut off the end of the speech.
        auto tail = out.playback_resampler.flush();
        if (!tail.empty()) {
            if (auto written = co_await out.sink->write(tail); !written) {
                co_return written;
            }
        }
        co_return co_await out.sink->finish_playback();
    }

    Task<Status> sentence(stt::SttEvent::Final final_event, std::uint64_t capture_ms, Heard heard,
                          const mt::ProtectedTranslator* translator) {
        const auto taken_at = Clock::now();
        const auto stt_ms = out.latency.finish(out.latency.mark(LatencyStage::Stt));
        auto source = std::move(final_event.text);
        if (is_blank(source)) {
            // Nothing was said after all: the line its partials opened ends without a caption.
            out.close_caption();
            out.advance(PipelineEvent::final_(""));
            co_return Status{};
        }
        out.advance(PipelineEvent::final_(source));
        auto mt_span = out.latency.mark(LatencyStage::Mt);

        std::string translation;
        if (out.config.engine_mode == EngineMode::Decoupled) {
            if (!translator) {
                co_return fail(std::string(decoupled_without_mt_text));
            }
            auto request =
                mt::TranslationRequest(source, out.config.source_lang, out.config.target_lang)
                    .with_glossary(out.config.glossary);
            auto outcome = co_await translator->translate_conversation(std::move(request));
            // A failed translation ends the session, whereas a speech stream that breaks off costs
            // only a notice.
            if (!outcome) {
                co_return fail(outcome.error().message());
            }
            translation = std::move(outcome->text);
        } else {
            // In fused mode the recogniser brings the translation along; a missing one becomes
            // empty and ends in the notice below.
            translation = final_event.translation.value_or("");
        }

        const auto mt_ms = out.latency.finish(mt_span);
        const SentenceClock clock{heard, taken_at, Clock::now()};
        out.advance(PipelineEvent::translated(translation));
        // The caption goes out before synthesis starts, so the text never waits for the voice.
        // Both strings are copied, as the translation is still needed for speech.
        out.final_caption(source, translation);

        if (is_blank(translation)) {
            out.notice(empty_translation_notice());
            co_return Status{};
        }
        // A session without speech stops here and so reports no latency event.
        if (!out.tts) {
            co_return Status{};
        }

        auto tts_span = out.latency.mark(LatencyStage::Tts);
        // Also succeeds after a timeout or a broken stream, so the latency event still follows in
        // those cases.
        if (auto spoken = co_await speak(std::move(translation), clock); !spoken) {
            co_return spoken;
        }
        const auto tts_ms = out.latency.finish(tts_span);
        out.observer->on_event(
            {SessionEvent::Latency{capture_ms, stt_ms, mt_ms, tts_ms, out.since_start_ms()}});
        co_return Status{};
    }

    Task<Status> speak(std::string text, SentenceClock clock) {
        auto request = tts::TtsConfig::sentence(std::move(text), out.config.voice.value_or(""),
                                                out.config.target_lang);
        // A refused request ends the session, unlike an error while reading the chunks.
        if (auto submitted = co_await out.tts->synthesize(std::move(request)); !submitted) {
            co_return submitted;
        }
        // The limit bounds the wait for the service, also for a stream whose chunks keep
        // coming but never finish. The time the sink takes to play what came does not
        // count: a long sentence that has all arrived plays to its end.
        auto deadline = std::chrono::steady_clock::now() + limits.synthesis_limit;
        bool first_written = false;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                out.notice(tts_timeout_notice());
                co_return Status{};
            }
            auto next = co_await out.tts->next_chunk();
            if (!next) {
                out.notice(tts_error_notice(next.error()));
                co_return Status{};
            }
            // No chunk is ready yet: wait a little and go round again, past the deadline check.
            if (!*next) {
                co_await sleep_for(limits.chunk_poll);
                continue;
            }
            auto& chunk = **next;
            auto samples = out.playback_resampler.process(chunk.samples);
            if (!samples.empty()) {
                const auto began = std::chrono::steady_clock::now();
                if (auto written = co_await out.sink->write(samples); !written) {
                    co_return written;
                }
                const auto written_at = Clock::now();
                // With a limit of 10 s, a write that blocks for 4 s moves the deadline to 14 s
                // after the start.
                deadline += written_at - began;
                // Only the first audio written for a sentence reports the delay; the exchange
                // makes later chunks skip it.
                if (!std::exchange(first_written, true)) {
                    out.observer->on_event({clock.delay(written_at)});
                }
            }
            // Checked after the write, because the final chunk may carry samples too.
            if (chunk.is_final) {
                co_return Status{};
            }
            // Let the stop watch run even when a session always has a chunk ready.
            co_await yield_once();
        }
    }
};

// Capture and processing run side by side; the first error abandons the other at once.
// Processing only ends well after capture has ended the queue, so its result decides.
Task<Status> capture_then_park(CaptureTask capture) {
    auto status = co_await capture.run();
    if (!status) {
        co_return status;
    }
    // A capture that ended well must not win the race, or the sentences still queued would be
    // abandoned.
    co_await park();
    co_return Status{};
}

// An exception from a library below the engines must not skip closing the source and the
// sink: it ends the work with its text. A cancellation goes on as it came.
Task<Status> unless_thrown(Task<Status> work) {
    // A catch block cannot co_await, so the exception is kept and the cancellation state is asked
    // for afterwards.
    std::exception_ptr thrown;
    std::string what;
    try {
        co_return co_await std::move(work);
    } catch (const std::exception& error) {
        thrown = std::current_exception();
        what = error.what();
    }
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
        std::rethrow_exception(thrown);
    }
    co_return fail(fmt::format("会话意外中止：{}", what));
}

Task<Status> work(Output& out, SessionInput& input, const RunnerLimits& limits) {
    if (auto connected = co_await input.stt->connect(); !connected) {
        co_return connected;
    }
    out.advance(PipelineEvent::connected());

    RecognitionQueue queue(recognition_queue_capacity);
    CaptureTask capture{*input.source, *input.stt, *out.observer, queue, limits};
    ProcessingStage processing{out, queue, limits};
    auto outcome = co_await race(capture_then_park(std::move(capture)), processing.run());
    // Both sides yield a Status, so whichever ended first gives the result.
    co_return std::visit([](Status& status) { return std::move(status); }, outcome);
}

} // namespace

// Without a playback the session only captions. With one, both its engine and its sink must be
// set, since their sample rates are read straight away.
Task<Status> SessionRunner::run_conversation(SessionConfig config, SessionInput input,
                                             std::optional<Playback> playback,
                                             std::shared_ptr<SessionObserver> observer,
                                             SessionHandle handle, RunnerLimits limits) {
    std::unique_ptr<tts::TtsSession> tts;
    std::unique_ptr<AudioSink> sink;
    std::uint32_t synthesis_rate = default_synthesis_rate;
    if (playback) {
        tts = std::move(playback->tts);
        sink = std::move(playback->sink);
        synthesis_rate = tts->sample_rate();
    } else {
        // Stands in for a real sink, so processing and the closing code can use one without
        // checking.
        sink = std::make_unique<NullSink>();
    }
    auto resampler = SincResampler::create(synthesis_rate, sink->sample_rate(), 1);
    if (!resampler) {
        // Sources and sinks are closed once after every session, even one that never ran.
        co_await input.source->close();
        co_await sink->close();
        co_return fail(resampler.error());
    }

    Output out(std::move(config), std::move(observer), input.translator, std::move(tts),
               std::move(*resampler), std::move(sink));
    out.advance(PipelineEvent::start());

    auto outcome = co_await race(handle.stopped(), unless_thrown(work(out, input, limits)));

    // Closed before the outcome is looked at, so that a stop, a failure and a normal end all pass
    // through here. A failed close is reported only when the work itself has no failure to report.
    co_await input.source->close();
    auto closed = co_await out.sink->close();

    // A stop takes precedence: an error the work met while being torn down is no failure.
    if (outcome.index() == 1 && !std::get<1>(outcome) && !handle.is_cancelled()) {
        co_return std::get<1>(std::move(outcome));
    }
    if (!closed) {
        co_return closed;
    }
    // Reached after a stop or a normal end only; a failure returns above without these two
    // transitions.
    out.advance(PipelineEvent::stop());
    out.advance(PipelineEvent::reset());
    co_return Status{};
}

} // namespace parlox
