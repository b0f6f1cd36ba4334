#pragma once

#include "parlox/config/key_lookup.hpp"
#include "parlox/net/endpoint.hpp"
#include "parlox/tts/tts_session.hpp"
#include "parlox/util/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox::tts {

// A further per-engine setting the user may fill in.
struct TtsExtraField {
    std::string_view credential_key;
    std::string_view label;
    bool required = false;
};

struct TtsBuildOptions;

// One synthesis engine the user can choose, with the constructor of its client.
struct TtsEngineSpec {
    std::string_view id;
    std::string_view label;
    std::string_view credential_key;
    std::span<const TtsExtraField> extra_fields;
    std::string_view notes;
    std::uint32_t sample_rate = 0;
    // An unconnected session with the user's key, exactly as given.
    std::unique_ptr<TtsSession> (*make)(std::string api_key,
                                        const TtsBuildOptions& options) = nullptr;

    // Exact lookup: same bytes, no trimming or case folding, no aliases.
    static std::optional<TtsEngineSpec> find(std::string_view id);
};

// Every engine, in the order lists show them (the first is the first choice).
std::span<const TtsEngineSpec> engines();

inline constexpr std::string_view minimax_engine_id = "minimax-speech";
inline constexpr std::string_view cartesia_engine_id = "cartesia-sonic";

// What a session is built with besides the key.
struct TtsBuildOptions {
    std::string voice; // provider voice id; blank: the engine's default
    std::string language;
    std::optional<std::string> group_id; // MiniMax account group
    std::optional<std::string> host;     // MiniMax: one host instead of the built-in list
    // A base address set here ("wss://host[:port]", or ws:// for a local service) replaces
    // the vendor's and wins over `host`.
    Endpoint endpoint;
    // Where the key came from, so that a refusal can say which key to fix.
    std::optional<KeyOrigin> key_origin;

    TtsBuildOptions(std::string language_code, std::string voice_id)
        : voice(std::move(voice_id)), language(std::move(language_code)) {}

    TtsBuildOptions with_group_id(std::string value) &&;
    TtsBuildOptions with_host(std::string value) &&;
    TtsBuildOptions with_endpoint(Endpoint value) &&;
};

// The build options of an engine filled from the configuration: its "GroupId" and "host"
// extras and its endpoint override, when present.
TtsBuildOptions tts_options(const AppConfig& config, std::string_view engine_id, std::string voice,
                            std::string language);

// Makes a session (not yet connected; nothing goes over the network). Fails for an
// unknown engine id, then for a blank key.
Result<std::unique_ptr<TtsSession>> build(std::string_view engine_id, std::string_view api_key,
                                          const TtsBuildOptions& options);

// A session of the engine as a live run makes it, with a key already looked up and the
// options from the configuration.
Result<std::unique_ptr<TtsSession>> build_tts(std::string_view engine_id, const AppConfig& config,
                                              const ApiKey& key, std::string voice,
                                              std::string language);
// The same, looking the key up in config.json or the vault first.
Result<std::unique_ptr<TtsSession>> build_tts(std::string_view engine_id, const AppConfig& config,
                                              KeyProvider& keys, std::string voice,
                                              std::string language);

} // namespace parlox::tts
