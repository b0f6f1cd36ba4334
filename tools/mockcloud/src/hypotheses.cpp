/*
 * Makes the growing partial texts a recogniser would show during a sentence, and gives one of them
 * a wrong ending for the next to correct.
 */
#include "parlox/mockcloud/hypotheses.hpp"

#include "parlox/util/text.hpp"

namespace parlox::mockcloud {

namespace {

constexpr std::size_t shortest_revised = 4;

} // namespace

std::vector<Hypothesis> hypotheses_of(std::string_view text, std::uint64_t duration_ms,
                                      std::uint64_t every_ms) {
    std::vector<Hypothesis> hypotheses;
    if (every_ms == 0)
        return hypotheses;
    const auto chars = count_chars(text);
    for (auto at = every_ms; at < duration_ms; at += every_ms) {
        // With 12 characters over 1000 ms and a step of 250, this hears 3, 6 and 9 characters.
        auto heard = first_chars(text, chars * at / duration_ms);
        if (!heard.empty() && (hypotheses.empty() || hypotheses.back().text != heard))
            hypotheses.push_back({at, std::string(heard)});
    }
    // The slip needs a hypothesis after it to take it back.
    if (chars >= shortest_revised && hypotheses.size() >= 2) {
        // The middle one, never the last: index 1 of three, 0 of two.
        auto& slip = hypotheses[(hypotheses.size() - 1) / 2];
        const auto stop = text.substr(first_chars(text, chars - 1).size());
        if (!slip.text.ends_with(stop))
            slip.text += stop;
    }
    return hypotheses;
}

} // namespace parlox::mockcloud
