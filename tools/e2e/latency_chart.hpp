#pragma once

#include "report.hpp"

#include <span>
#include <string>

namespace parlox::e2e {

// An SVG chart with one bar per spoken sentence on a shared millisecond scale: recognition
// up to the final text (marked), then the delay until the first sample of its speech, split
// into the wait in the queue, translation and synthesis; each part names its time when
// hovered.
std::string latency_chart(std::span<const SpokenSentence> spoken);

} // namespace parlox::e2e
