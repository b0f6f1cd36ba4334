#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace parlox {

// One recognition engine the user can choose.
struct SttEngineSpec {
    std::string_view id;
    std::string_view label;
    std::string_view credential_key;
    std::string_view notes;
    // A translation engine whose key also serves this one (same cloud account).
    std::optional<std::string_view> companion_mt;
    // The engine only transcribes, so a session with it needs a translation provider.
    bool needs_separate_mt;

    // Exact lookup: same bytes, no trimming or case folding.
    static std::optional<SttEngineSpec> find(std::string_view id);
};

// Every engine, in the order lists show them.
std::span<const SttEngineSpec> stt_engines();

} // namespace parlox
