// Prints how large a user's glossary may be, as {"entries": ..., "termChars": ...}. The page's
// test holds the limits of its glossary editor against these.

#include "parlox/domain/glossary.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

int main() {
    nlohmann::json limits = {{"entries", parlox::max_glossary_entries},
                             {"termChars", parlox::max_term_chars}};
    std::cout << limits.dump() << '\n';
}
