/*
 * Checks whether a speech engine really delivers audio, and picks the first one that does.
 * pick_tts_engine puts the configured engine ahead of the other registered ones, builds a session
 * for each that has a key and hands it to probe, which connects, submits a short text and polls
 * for chunks until the final one. The latest failure is kept as text, to explain either a switch
 * or the overall failure.
 */
#include "parlox/tts/probe.hpp"

#include <fmt/format.h>

namespace parlox::tts {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view probe_text = "你好";

} // namespace

Task<Result<std::string>> probe(std::unique_ptr<TtsSession> session, TtsBuildOptions options,
                                ProbeLimits limits) {
    // Taken before connecting, so the time spent in connect and synthesize counts against
    // audio_wait and is part of the reported milliseconds.
    auto started = Clock::now();
    if (auto connected = co_await session->connect(); !connected)
        co_return fail(connected.error());
    auto request = TtsConfig::sentence(std::string(probe_text), options.voice, options.language);
    if (auto submitted = co_await session->synthesize(std::move(request)); !submitted)
        co_return fail(submitted.error());

    auto deadline = started + limits.audio_wait;
    std::uint64_t samples = 0;
    for (;;) {
        auto next = co_await session->next_chunk();
        if (!next)
            co_return fail(next.error());
        // An empty result means no chunk is ready yet. The deadline is tested only here, so chunks
        // that keep arriving are still counted after it has passed.
        if (!*next) {
            if (Clock::now() >= deadline)
                co_return fail("探活超时（15 秒没等到音频）");
            co_await sleep_for(limits.poll_interval);
            continue;
        }
        samples += (*next)->samples.size();
        if ((*next)->is_final) {
            (void)co_await session->finish();
            break;
        }
    }
    // A stream can reach its final chunk without carrying a single sample, and that counts as a
    // failure.
    if (samples == 0)
        co_return fail("没有拿到音频（可能被限流或 Key 无该模型权限）");
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    co_return fmt::format("端点可达（{}ms，{} 样本）", elapsed, samples);
}

Task<Result<TtsPick>> pick_tts_engine(AppConfig config, std::string language,
                                      TtsKeyResolver resolve_key, ProbeLimits limits) {
    const std::string configured = config.tts.engine;
    std::vector<std::string> candidates{configured};
    for (const auto& spec : engines()) {
        if (spec.id != configured)
            candidates.emplace_back(spec.id);
    }

    std::string last_failure;
    // Set only by a failed build or probe. An engine passed over for lack of a spec or key leaves
    // it false, and so causes no switch notice.
    bool probe_failed = false;
    for (const auto& candidate : candidates) {
        auto spec = TtsEngineSpec::find(candidate);
        if (!spec)
            continue;
        auto key = resolve_key(spec->id, spec->credential_key);
        if (!key)
            continue;
        // The engine's default voice: the probe is about reaching the service.
        auto options = tts_options(config, spec->id, "", language);
        options.key_origin = key->origin;
        auto session = build(spec->id, key->value, options);
        // A build failure counts as a failed probe.
        Result<std::string> outcome;
        if (session)
            outcome = co_await probe(std::move(*session), options, limits);
        else
            outcome = fail(session.error());
        if (outcome) {
            TtsPick pick{.engine_id = std::string(spec->id),
                         .key = std::move(*key),
                         .switch_notice = std::nullopt};
            if (probe_failed) {
                pick.switch_notice = fmt::format("TTS 引擎 {} 不可用（{}），已自动切换到 {}",
                                                 configured, last_failure, spec->label);
            }
            co_return pick;
        }
        probe_failed = true;
        last_failure = outcome.error();
    }
    co_return fail(fmt::format("没有可用的 TTS 引擎（{}）：{}", configured, last_failure));
}

} // namespace parlox::tts
