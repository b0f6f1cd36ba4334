/*
 * Maps engine modes to names and back; parsing is case-sensitive and gives nothing for unknown
 * text.
 */
#include "parlox/domain/engine_mode.hpp"

namespace parlox {

std::string_view to_string(EngineMode mode) {
    // A value other than Fused reads as "decoupled".
    return mode == EngineMode::Fused ? "fused" : "decoupled";
}

std::optional<EngineMode> parse_engine_mode(std::string_view text) {
    if (text == "fused") {
        return EngineMode::Fused;
    }
    if (text == "decoupled") {
        return EngineMode::Decoupled;
    }
    return std::nullopt;
}

} // namespace parlox
