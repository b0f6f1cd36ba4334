#pragma once

#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace parlox {

// Reads one JSON document of a file format in which a member given twice is an error (the
// reader alone would keep the last one silently). Member order is kept. A failure is the
// reader's message without its internal tag and without the input it quotes, which may be
// a secret, or `duplicate key "<outer>.<name>"` naming the repeated member's path.
Result<nlohmann::ordered_json> parse_json_unique(std::string_view text);

} // namespace parlox
