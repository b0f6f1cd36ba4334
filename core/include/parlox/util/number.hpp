#pragma once

namespace parlox {

// The float as the JSON number a reader expects: JSON numbers are doubles, and widening
// 1.1F directly writes 1.100000023841858. This widens the float's shortest decimal text.
double json_number(float value);

} // namespace parlox
