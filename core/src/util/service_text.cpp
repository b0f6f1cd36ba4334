/*
 * Makes text from a service fit to show. A list of secrets, kept longest first, is masked over the
 * whole text; then the result is decoded character by character, control characters become spaces
 * and the length is capped. Masking comes first, since a cut through a secret would leave a part
 * that no longer matches.
 */
#include "parlox/util/service_text.hpp"

#include "parlox/util/text.hpp"

#include <algorithm>

namespace parlox {

namespace {

constexpr std::string_view mask = "***";

// C0, DEL and C1: the characters that move the cursor, ring, or end lines in a terminal.
bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

} // namespace

Secrets::Secrets(std::initializer_list<std::string_view> secrets) {
    for (auto secret : secrets)
        add(secret);
}

// Keeps both the form given and the trimmed one, since either may turn up in a text; blank and
// repeated forms are skipped.
void Secrets::add(std::string_view secret) {
    for (auto form : {secret, trim(secret)}) {
        if (is_blank(form) || std::ranges::find(m_secrets, form) != m_secrets.end())
            continue;
        m_secrets.emplace_back(form);
    }
    // Longest first, so a secret that contains another is masked whole.
    std::ranges::sort(m_secrets, std::ranges::greater{}, &std::string::size);
}

std::string Secrets::redact(std::string_view text) const {
    std::string out(text);
    for (const auto& secret : m_secrets) {
        // The search resumes behind the mask, so a secret made of asterisks cannot match it again
        // and loop forever.
        for (auto at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + mask.size()))
            out.replace(at, secret.size(), mask);
    }
    return out;
}

std::string service_text(std::string_view text, const Secrets& secrets, std::size_t max_chars) {
    auto redacted = secrets.redact(text);
    std::string_view rest = redacted;
    std::string out;
    out.reserve(std::min(rest.size(), max_chars));
    for (std::size_t chars = 0; chars < max_chars && !rest.empty(); ++chars) {
        auto step = decode_utf8(rest);
        rest.remove_prefix(step.length);
        append_utf8(out, is_control(step.code_point) ? U' ' : step.code_point);
    }
    return out;
}

} // namespace parlox
