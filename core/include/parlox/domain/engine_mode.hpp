#pragma once

#include <optional>
#include <string_view>

namespace parlox {

// Where translations come from: the recognition stream itself, or a separate provider.
enum class EngineMode { Fused, Decoupled };

std::string_view to_string(EngineMode mode);
std::optional<EngineMode> parse_engine_mode(std::string_view text);

} // namespace parlox
