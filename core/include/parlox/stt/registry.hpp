#pragma once

#include "parlox/net/endpoint.hpp"
#include "parlox/stt/stt_session.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox::stt {

// One recognition engine the user can choose, with the constructor of its client.
struct SttEngineSpec {
    std::string_view id;
    std::string_view label;
    std::string_view credential_key;
    std::string_view notes;
    // A translation engine whose key also serves this one (same cloud account).
    std::optional<std::string_view> companion_mt;
    // The engine only transcribes, so a session with it needs a translation provider.
    bool needs_separate_mt;
    // An unconnected session with the user's key, exactly as given.
    std::unique_ptr<SttSession> (*make)(std::string api_key, SttConfig config, Glossary glossary,
                                        Endpoint endpoint);

    // Exact lookup: same bytes, no trimming or case folding.
    static std::optional<SttEngineSpec> find(std::string_view id);
};

// Every engine, in the order lists show them.
std::span<const SttEngineSpec> engines();

// A ready, unconnected recognition session for the engine; the runner connects it.
// Fails for an unknown engine id, then for a blank key.
Result<std::unique_ptr<SttSession>> build(std::string_view engine_id, std::string_view api_key,
                                          SttConfig config, Glossary glossary,
                                          Endpoint endpoint = {});

} // namespace parlox::stt
