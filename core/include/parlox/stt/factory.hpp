#pragma once

#include "parlox/stt/fun_asr.hpp"
#include "parlox/stt/soniox.hpp"

#include <memory>
#include <string_view>

namespace parlox {

struct AppConfig;

// Where each recognition client connects. The defaults are the vendors' own services.
struct SttClientOptions {
    FunAsrOptions fun_asr;
    SonioxOptions soniox;

    // The defaults with each engine's endpoint override from the configuration applied.
    static SttClientOptions from_config(const AppConfig& config);
};

namespace factory {

// A ready, unconnected recognition session for the engine; the runner connects it.
// Fails for an unknown engine id or a blank key.
Result<std::unique_ptr<SttSession>> build(std::string_view engine_id, std::string_view api_key,
                                          SttConfig config, Glossary glossary,
                                          SttClientOptions options = {});

} // namespace factory

} // namespace parlox
