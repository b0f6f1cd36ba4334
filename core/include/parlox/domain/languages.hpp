#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox {

struct LanguageInfo {
    std::string_view code;
    std::string_view english_name;
    std::string_view native_name;
    std::string_view chinese_name;
};

// The 42 languages offered, in display order.
std::span<const LanguageInfo> languages();

// Exact, case-sensitive lookup.
std::optional<LanguageInfo> by_code(std::string_view code);
// The English name the cloud services expect for a code ("zh" gives "Chinese"); a code not
// in the table is passed on unchanged.
std::string language_name(std::string_view code);

bool is_source_language_code(std::string_view code);
bool is_target_language_code(std::string_view code);
bool has_public_voice(std::string_view code);

} // namespace parlox
