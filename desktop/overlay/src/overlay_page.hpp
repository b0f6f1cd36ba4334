#pragma once

#include <string_view>

namespace parlox::overlay {

// The caption page: markup around one inline style sheet and one inline script, which
// the page's Content-Security-Policy allows by their hashes.
extern const std::string_view page_style;
extern const std::string_view page_script;

// The page with the style sheet and the script in place.
std::string_view page_html();

} // namespace parlox::overlay
