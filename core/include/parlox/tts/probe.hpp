#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/tts/registry.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlox::tts {

struct ProbeLimits {
    // How long the first audio may take once the request is sent.
    Duration audio_wait = std::chrono::seconds(15);
    // Pause between two polls while no chunk is ready.
    Duration poll_interval = std::chrono::milliseconds(20);
};

// Speaks "你好" once through a freshly built session with the options' voice and language.
// Succeeds with a text naming the time taken and the samples received; fails with the
// session's error or the probe's own texts. The session is dropped at the end.
Task<Result<std::string>> probe(std::unique_ptr<TtsSession> session, TtsBuildOptions options,
                                ProbeLimits limits = {});

// An engine's key by engine id and vault account; an error when it has none.
using TtsKeyResolver =
    std::function<Result<ApiKey>(std::string_view engine_id, std::string_view account)>;

struct TtsPick {
    std::string engine_id;
    // The key the engine answered with, so that the run's session needs no second lookup.
    ApiKey key;
    // Set when an earlier candidate failed its probe.
    std::optional<std::string> switch_notice;

    bool operator==(const TtsPick&) const = default;
};

// Picks the synthesis engine for a run with the engine's default voice: the configured
// engine first, then the others in table order; engines without a key are skipped, the
// rest are built and probed until one answers.
Task<Result<TtsPick>> pick_tts_engine(AppConfig config, std::string language,
                                      TtsKeyResolver resolve_key, ProbeLimits limits = {});

} // namespace parlox::tts
