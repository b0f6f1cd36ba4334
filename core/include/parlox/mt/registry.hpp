#pragma once

#include "parlox/mt/translation.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace parlox {

// One translation engine the user can choose.
struct MtEngineSpec {
    std::string_view id;
    std::string_view label;
    std::string_view notes;
    std::optional<std::string_view> credential_key; // none for the fused engine
    MtEngineKind kind;

    // Exact lookup: same bytes, no trimming or case folding.
    static std::optional<MtEngineSpec> find(std::string_view id);
};

// Every engine, in the order lists show them.
std::span<const MtEngineSpec> mt_engines();

// The id of the engine whose translations come from the recognition stream.
inline constexpr std::string_view fused_mt_engine_id = "soniox-fused";

} // namespace parlox
