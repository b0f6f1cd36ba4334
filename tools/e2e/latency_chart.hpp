#pragma once

#include "report.hpp"

#include <span>
#include <string>

namespace parlox::e2e {

// An SVG chart with one bar per spoken sentence, split into capture, recognition,
// translation and synthesis, on a shared millisecond scale; each part names its time
// when hovered.
std::string latency_chart(std::span<const SpokenSentence> spoken);

} // namespace parlox::e2e
