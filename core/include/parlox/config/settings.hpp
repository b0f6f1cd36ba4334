#pragma once

#include "parlox/domain/glossary.hpp"

#include <optional>
#include <string>

namespace parlox {

// What one live run is built from; the desktop makes it from the user's preferences.
struct Settings {
    std::string source_lang = "zh";
    std::string target_lang = "vi";
    Glossary glossary;
    std::optional<std::string> voice;
    // Ask for a separate translation step even when the recogniser could translate.
    bool separate_mt = true;

    bool operator==(const Settings&) const = default;
};

} // namespace parlox
