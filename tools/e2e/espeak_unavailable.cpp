/*
 * Reports that espeak-ng is absent and answers each request to speak with an error.
 */
#include "espeak_voice.hpp"

namespace parlox::e2e {

bool has_espeak() {
    return false;
}

Result<std::vector<std::int16_t>> espeak_speak(std::string_view, std::string_view, std::uint32_t) {
    return fail("espeak-ng 不在这个版本中");
}

} // namespace parlox::e2e
