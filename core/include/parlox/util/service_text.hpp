#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

// Texts that must never be shown, logged or written: API keys and the credentials of
// request headers.
class Secrets {
public:
    Secrets() = default;
    Secrets(std::initializer_list<std::string_view> secrets);

    // Blank secrets are ignored. A secret also counts with surrounding white space trimmed,
    // the way a server that echoes a header field sends it back.
    void add(std::string_view secret);

    // Every occurrence of a secret becomes "***".
    std::string redact(std::string_view text) const;

private:
    std::vector<std::string> m_secrets;
};

inline constexpr std::size_t all_chars = std::numeric_limits<std::size_t>::max();

// What a service said (an error message, a reason phrase, a body), made fit for an error
// text, a notice or a report: the secrets are redacted first, then invalid UTF-8 becomes
// U+FFFD and every control character a space, so the text is one line of valid UTF-8;
// finally it is cut to its first `max_chars` characters. A secret is never cut in half,
// since redaction comes before the cut.
std::string service_text(std::string_view text, const Secrets& secrets = {},
                         std::size_t max_chars = all_chars);

} // namespace parlox
